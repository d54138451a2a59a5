#pragma once

#include "support/event_loop.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

namespace qy {

// The application in a home of its own, its log read as it comes.
class RunningApp {
public:
    RunningApp()
        : m_data(m_home.filePath(QStringLiteral("data/Quillory")))
    {
        QDir().mkpath(m_data);
    }

    QString home() const { return m_home.path(); }
    QString dataFolder() const { return m_data; }
    QString catalogueFile() const { return m_data + QStringLiteral("/libraries.plist"); }
    // The application's data in a folder elsewhere (a mount): data/Quillory there.
    void setDataHome(const QString& folder)
    {
        m_dataHome = folder;
        m_data = folder + QStringLiteral("/Quillory");
    }

    // Whether the next start asks for --verbose (as every start does unless told).
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // The discovery crawls these mount points (":" between them) instead of none.
    void setDiscoveryScope(const QString& mountPoints) { m_scope = mountPoints; }

    // The next start runs the application in a mount namespace of its own:
    // disks mounted after it (other tests' disks, one that hangs, one with a
    // garbage marker) are not seen, the ones mounted before it are.
    void setMountsMadeLaterUnseen(bool unseen) { m_ownMounts = unseen; }

    // The next start runs the application with a driver inside that does
    // what says in its window (see tests/tools/driven_quillory.cpp), a copy
    // going to destination.
    void drive(const QString& what, const QString& destination = {})
    {
        m_drive = what;
        m_destination = destination;
    }

    void start(const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!m_drive.isEmpty()) {
            env.insert(QStringLiteral("QY_DRIVE"), m_drive);
            env.insert(QStringLiteral("QY_DRIVE_DESTINATION"), m_destination);
        }
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome.isEmpty() ? m_home.filePath(QStringLiteral("data")) : m_dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUILLORY_DISCOVERY_SCOPE"), m_scope);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_output.clear();
        const QString program = QCoreApplication::applicationDirPath()
            + (m_drive.isEmpty() ? QStringLiteral("/../quillory") : QStringLiteral("/qy_driven_quillory"));
        const QStringList programArguments
            = (m_verbose ? QStringList { QStringLiteral("--verbose") } : QStringList()) + arguments;
        // unshare(1) runs the program in its own process: the pid stays the application's.
        if (m_ownMounts && ownMountsAvailable())
            m_process.start(QStringLiteral("unshare"), inOwnMounts(program) + programArguments);
        else
            m_process.start(program, programArguments);
        ASSERT_TRUE(m_process.waitForStarted(test::DeadlineMs));
    }

    // Whether the log has shown line, waiting for it as long as it takes to start.
    bool waitForLog(const QByteArray& line)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_output.contains(line) && waited.elapsed() < test::DeadlineMs && m_process.state() == QProcess::Running) {
            if (m_process.waitForReadyRead(1000))
                m_output += m_process.readAll();
        }
        m_output += m_process.readAll();
        return m_output.contains(line);
    }

    // Sends the signal, does what meanwhile says, and waits for the end;
    // answers how long it took, or -1.
    qint64 quitWith(int signal, const std::function<void()>& meanwhile = {})
    {
        QElapsedTimer took;
        took.start();
        if (::kill(pid_t(m_process.processId()), signal) != 0)
            return -1;
        if (meanwhile)
            meanwhile();
        if (!m_process.waitForFinished(int(std::max<qint64>(1, test::DeadlineMs - took.elapsed()))))
            return -1;
        return took.elapsed();
    }

    // Waits for the end the application came to by itself; answers how long it took, or -1.
    qint64 waitForEnd()
    {
        QElapsedTimer took;
        took.start();
        if (!m_process.waitForFinished(test::DeadlineMs))
            return -1;
        return took.elapsed();
    }

    // The preferences the application keeps.
    QString preferencesFile() const { return m_home.filePath(QStringLiteral("config/Quillory/Quillory.conf")); }

    pid_t pid() const { return pid_t(m_process.processId()); }
    bool endedNormally() const { return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }
    std::string log()
    {
        m_output += m_process.readAll();
        return m_output.toStdString();
    }

private:
    // unshare(1)'s arguments that run program in a mount namespace of its own.
    static QStringList inOwnMounts(const QString& program)
    {
        return { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("--"), program };
    }
    // Where a container forbids mount namespaces, the application sees every disk.
    static bool ownMountsAvailable()
    {
        static const bool available = [] {
            QProcess probe;
            probe.start(QStringLiteral("unshare"), inOwnMounts(QStringLiteral("true")));
            return probe.waitForFinished(test::DeadlineMs) && probe.exitStatus() == QProcess::NormalExit
                && probe.exitCode() == 0;
        }();
        return available;
    }

    QTemporaryDir m_home;
    QString m_data;
    QString m_dataHome;
    QString m_drive;
    QString m_destination;
    bool m_verbose = true;
    bool m_ownMounts = false;
    QString m_scope = QStringLiteral("/nowhere");
    QProcess m_process;
    QByteArray m_output;
};

} // namespace qy
