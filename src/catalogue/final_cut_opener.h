#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

namespace qy {

class LibraryInstance;
namespace platform {
class ProcessTerminationWatcher;
}

// Opens catalogue libraries in Final Cut Pro, either added to what it has
// open, or alone: Final Cut Pro is quit when it runs (after the user agrees)
// and started again with only the chosen libraries. Only libraries in their
// normal state (on line, present) are opened; the others are left out
// silently. Main thread only.
class FinalCutOpener : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Asking, Quitting };

    explicit FinalCutOpener(QObject* parent = nullptr);
    ~FinalCutOpener() override;

    // Why the open commands cannot be used: empty when Final Cut Pro is installed.
    static QString unavailableReason();

    void openLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);
    // Opens at once when Final Cut Pro is not running; otherwise asks
    // (confirmationNeeded) and waits for relaunch() or cancel(). Does nothing
    // when no library can be opened.
    void openLibrariesAlone(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);
    // The user agreed: Final Cut Pro is asked to quit and, once it has gone,
    // started with the libraries.
    void relaunch();
    // Back to idle; a later end of Final Cut Pro opens nothing.
    void cancel();

    State state() const { return m_state; }
    QStringList pathsToOpenAlone() const { return m_paths; }

signals:
    void confirmationNeeded(const QString& title, const QString& description);
    void quitting();
    void finished();
    void openFailed(const QString& message);

private:
    void openAlone();
    void launch(const QStringList& paths);
    void stopWatching();

    State m_state = State::Idle;
    QStringList m_paths;
    QPointer<platform::ProcessTerminationWatcher> m_watcher;
};

} // namespace qy
