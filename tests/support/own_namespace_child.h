#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

#include "support/inotify_instances.h"

namespace qy::test {

// Runs the disabled child test named (e.g. "Child.DISABLED_Name") in a child
// process of this test program, in a user namespace of its own (its own
// inotify limits), with the variables given. It waits longer than the
// child's own waits, so that a failed child reports; a child that gets no
// namespace skips the test.
inline void runChildInOwnUserNamespace(const QString& childTest, const QProcessEnvironment& variables, int waitMs)
{
    // The child's watches count against this user's too.
    if (const QString refused = inotifyWatchesRefused(); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QY_TEST_OWN_USER_NAMESPACE"), QStringLiteral("1"));
    environment.insert(variables);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--gtest_filter=") + childTest, QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForFinished(waitMs)) << child.readAll().toStdString();
    if (child.exitCode() == 77)
        GTEST_SKIP() << "no user namespace of its own for the child: " << child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

} // namespace qy::test
