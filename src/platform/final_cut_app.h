#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace qy::platform {

// Final Cut Pro seen from outside: an XDG desktop entry named after its
// bundle identifier ("com.apple.FinalCut", else "com.apple.FinalCutTrial"),
// its version from the entry's "X-Version" key, running instances found as
// processes whose executable is the entry's program.
class FinalCutApp {
public:
    static inline const QStringList BundleIdentifiers { QStringLiteral("com.apple.FinalCut"),
                                                        QStringLiteral("com.apple.FinalCutTrial") };

    // The first installed entry, or nothing when neither identifier is installed.
    static std::optional<FinalCutApp> installed();

    QString desktopEntryPath() const { return m_entryPath; }
    QString version() const { return m_version; }
    // The program of the entry's Exec line, resolved through PATH.
    QString program() const { return m_program; }

    // Running processes of the installed program, lowest process id first.
    QList<pid_t> runningProcesses() const;
    // Launches the entry with the given library paths as its file arguments.
    bool openLibraries(const QStringList& paths) const;

    static std::optional<QString> installedVersion();
    static bool isRunning();

private:
    QString m_entryPath;
    QString m_version;
    QString m_program;
    QStringList m_execArguments;
};

// Asks one process to quit (SIGTERM) and reports when it has gone. The
// watcher answers terminated() at once when the process is already gone.
class ProcessTerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit ProcessTerminationWatcher(pid_t pid, QObject* parent = nullptr);
    ~ProcessTerminationWatcher() override;

    bool requestQuit();
    bool isTerminated() const { return m_terminated; }

signals:
    void terminated();

private:
    void check();

    pid_t m_pid;
    int m_pidfd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
    bool m_terminated = false;
};

} // namespace qy::platform
