#pragma once

#include "platform/final_cut_app.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace qy::test {

// A stand-in Final Cut Pro installed for one test: a desktop entry in a
// temporary XDG_DATA_HOME whose program (a copy of bash named "Final Cut Pro")
// runs a script that records each launch's arguments, then waits until it is
// asked to quit.
class FakeFinalCut {
public:
    explicit FakeFinalCut(bool installed = true)
        : m_oldHome(qgetenv("XDG_DATA_HOME")), m_oldDirs(qgetenv("XDG_DATA_DIRS"))
    {
        qputenv("XDG_DATA_HOME", m_dir.filePath("home").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", m_dir.filePath("system").toLocal8Bit());
        QDir().mkpath(m_dir.filePath("home/applications"));
        if (installed)
            install();
    }
    ~FakeFinalCut()
    {
        if (const auto app = platform::FinalCutApp::installed())
            for (const pid_t pid : app->runningProcesses())
                kill(pid, SIGKILL);
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
    }

    // The arguments of every launch, one list per launch, oldest first.
    QList<QStringList> launches() const
    {
        QList<QStringList> result;
        QFile file(m_dir.filePath("launches.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QStringList current;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line == "--") {
                result.append(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current.append(QString::fromUtf8(line));
            }
        }
        return result;
    }

    QList<pid_t> running() const
    {
        const auto app = platform::FinalCutApp::installed();
        return app ? app->runningProcesses() : QList<pid_t>();
    }

    // Starts it as the user would, with no library, and waits until it runs.
    void start() const
    {
        const auto app = platform::FinalCutApp::installed();
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->openLibraries({}));
        ASSERT_TRUE(waitUntil([&] { return !running().isEmpty(); }));
    }

private:
    void install()
    {
        const QString program = m_dir.filePath("Final Cut Pro");
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), program));
        const QString hold = m_dir.filePath("hold");
        ASSERT_EQ(mkfifo(hold.toLocal8Bit().constData(), 0600), 0);
        // Builtins only: a forked child would briefly look like a second instance.
        writeFile(m_dir.filePath("fcp.sh"),
                  QStringLiteral("printf '%s\\n' \"$@\" >> '%1'\necho -- >> '%1'\nexec 3<>'%2'\nread -u 3\n")
                      .arg(m_dir.filePath("launches.txt"), hold));
        writeFile(m_dir.filePath("home/applications/com.apple.FinalCut.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Final Cut Pro\nExec=\"%1\" \"%2\" %F\n"
                                 "X-Version=11.2\n")
                      .arg(program, m_dir.filePath("fcp.sh")));
    }
    static void writeFile(const QString& path, const QString& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

} // namespace qy::test
