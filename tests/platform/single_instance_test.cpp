/*
 * Checks how two copies of an application that share a folder hand over arguments. The parent test
 * claims the folder, then starts its own test binary again as a child that runs only the disabled
 * test, with the folder's path passed in an environment variable. The child's claim must return
 * false, and its arguments must arrive through the parent's argumentsReceived signal.
 */
#include "platform/single_instance.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy::platform {
namespace {

const char* const kFolderVariable = "QY_SINGLE_INSTANCE_FOLDER";

// Run in a child process by the test below: a later copy of the application.
TEST(SingleInstanceChild, DISABLED_HandsItsArgumentsOn)
{
    // Unset when the disabled tests are run directly; no first copy would be listening then, so
    // the test skips.
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by SingleInstance.ALaterCopyHandsItsArgumentsToTheFirstAndExits";
    SingleInstance later(folder);
    EXPECT_FALSE(later.claim({ QStringLiteral("/Volumes/Edit/Wedding.fcpbundle"), QStringLiteral("/srv/media") }));
}

TEST(SingleInstance, ALaterCopyHandsItsArgumentsToTheFirstAndExits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Held by pointer so that the first copy can be destroyed halfway through the test.
    auto first = std::make_unique<SingleInstance>(dir.path());
    QStringList received;
    QObject::connect(first.get(), &SingleInstance::argumentsReceived, [&received](const QStringList& arguments) { received = arguments; });
    ASSERT_TRUE(first->claim({}));

    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFolderVariable), dir.path());
    later.setProcessEnvironment(environment);
    later.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=SingleInstanceChild.*"), QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(later.waitForStarted(test::DeadlineMs));
    ASSERT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QStringList { QStringLiteral("/Volumes/Edit/Wedding.fcpbundle"), QStringLiteral("/srv/media") }));
    ASSERT_TRUE(test::waitUntil([&] { return later.state() == QProcess::NotRunning; }));
    // Carries the child's own verdict: had its claim returned true, its test would have failed and
    // the process exited nonzero.
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardOutput().toStdString();

    // Once the first copy is gone, the next one is the first.
    first.reset();
    EXPECT_TRUE(SingleInstance(dir.path()).claim({}));
}

} // namespace
} // namespace qy::platform
