// The application quits the normal way on SIGTERM, SIGINT and SIGHUP: its
// catalogue is on disk and complete afterwards.

#include "catalogue/catalogue.h"
#include "model/library_instance.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace qy {
namespace {

constexpr int kLibraries = 50;

int librariesIn(const QString& dataFolder)
{
    auto catalogue = Catalogue::create(dataFolder);
    if (!catalogue->loadLibraries())
        return -1;
    int count = 0;
    for (const auto& volume : catalogue->volumes())
        count += int(volume->rootItems().size());
    return count;
}

class QuitSignalTest : public ::testing::TestWithParam<int> { };

TEST_P(QuitSignalTest, LeavesTheCatalogueSavedAndComplete)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data/Quillory"));
    QDir().mkpath(data);
    Catalogue::registerArchiveClasses();
    {
        // Libraries on a disk that is not mounted (an empty folder stands
        // where it would be): nothing for the application to read.
        const QString unmounted = home.filePath(QStringLiteral("Unmounted"));
        QDir().mkpath(unmounted);
        auto catalogue = Catalogue::create(data);
        for (int i = 0; i < kLibraries; ++i)
            ASSERT_TRUE(catalogue->createOrReturnItemAtPath(
                unmounted + QStringLiteral("/Edit/Library %1.fcpbundle").arg(i), true));
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLORY_DISCOVERY_SCOPE"), QStringLiteral("/nowhere"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../quillory"), { QStringLiteral("--verbose") });
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    while (!output.contains("Finished loading libraries") && app.waitForReadyRead(20000))
        output += app.readAll();
    ASSERT_TRUE(output.contains("Finished loading libraries")) << output.toStdString();
    // The catalogue is loaded; what the application holds is saved only by quitting.
    ASSERT_TRUE(QFile::remove(data + QStringLiteral("/libraries.plist")));
    ASSERT_EQ(::kill(pid_t(app.processId()), GetParam()), 0);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    ASSERT_TRUE(QFile::exists(data + QStringLiteral("/libraries.plist"))) << (output + app.readAll()).toStdString();
    EXPECT_EQ(librariesIn(data), kLibraries);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

} // namespace
} // namespace qy
