#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qy {

class Catalogue;
class Cleaner;
class LibraryFileOperations;
class LibraryWindowController;

// The sheet on the main window while quitting waits for the file operations
// it cancelled and the clean it stopped: a busy bar and what is left; once
// the limit has passed, why it may take long and a button to quit anyway.
class QuitSheet : public QDialog {
    Q_OBJECT
public:
    explicit QuitSheet(QWidget* window);

    // What is still being waited for.
    void setRemaining(int operations, bool clean);
    // The limit passed: the user may quit without waiting.
    void offerQuitAnyway();
    QString title() const;
    QPushButton* quitAnywayButton() const { return m_quitAnyway; }
    QString description() const;

signals:
    void quitAnywayChosen();

protected:
    // Escape does not close it: quitting goes on.
    void reject() override { }

private:
    QLabel* m_title;
    QLabel* m_description;
    QProgressBar* m_progress;
    QPushButton* m_quitAnyway;
    int m_operations = 0;
    bool m_clean = false;
};

// Quitting: the file operations under way (copies, moves, deletions) are
// cancelled and a clean under way is stopped, and both are waited for with
// the event loop running, so that each copy removes what it wrote, the clean
// ends between two removals and their ends are handled by the window, before
// the application quits and the catalogue is saved. While they end a sheet
// says so; when they take longer than the limit (a disk that stopped
// answering), it lets the user quit anyway, and a clean left running then
// changes the catalogue no more. A quit the system asks for (a quit signal,
// the end of the session) has no user to ask: it waits no longer than the
// system's limit, then quits as Quit Anyway does. Closing the main window
// quits the same way as the Quit command.
class QuitSequence : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultLimitMs = 10000;
    // A quit asked for by the system ends within about two seconds: the work
    // under way is waited for this long, then the disk work left after the
    // main loop (see shutDown) the other limit.
    static constexpr int SystemLimitMs = 1500;
    static constexpr int SystemDiskWorkLimitMs = 400;
    // How long a quit that does not wait for a clean waits for the values
    // the clean is changing after a removal (no disk work: a moment).
    static constexpr int CleanValuesLimitMs = 200;
    // The main window's frame, kept when quitting and put back at launch.
    static inline const QString FrameKey = QStringLiteral("mainWindow");

    QuitSequence(LibraryWindowController& window, LibraryFileOperations& operations);

    void setLimit(int milliseconds) { m_limit.setInterval(milliseconds); }
    // The user asked to quit.
    void requestQuit();
    // The system asked to quit (a quit signal, the end of the session).
    void requestQuitBySystem();
    bool isQuitting() const { return m_quitting; }
    bool askedBySystem() const { return m_askedBySystem; }
    // Quitting without waiting for the operations (or the clean) was chosen,
    // or the system's limit passed.
    bool forced() const { return m_forced; }
    QuitSheet* sheet() const { return m_sheet; }

    // After the event loop ended: running disk work cancelled and the
    // catalogue saved; then, unless the user chose to quit without waiting,
    // the cancelled work and any other background work waited for, as ending
    // the process tears down what it
    // still uses, up to the limit (a disk that stopped answering must not keep
    // a process without a window alive). False when work is still running:
    // the process must then end without tearing anything down.
    static bool shutDown(Catalogue& catalogue, bool waitForDiskWork = true, int limitMs = DefaultLimitMs);
    // Once the main loop has ended, or instead of it: shutDown(), then the
    // other queues' work stopped; answers status. Where work did not stop
    // within the limit the process ends here, the catalogue saved. The
    // catalogue and the window's rows are then left to end with the process.
    static int endApplication(const std::shared_ptr<Catalogue>& catalogue, LibraryWindowController& window,
        bool waitForDiskWork, int limitMs, int status);
    // The frame the window had when the application last quit; false when
    // there is none.
    static bool restoreFrame(LibraryWindowController& window);

signals:
    // Everything has ended (or the user chose not to wait): the event loop may end.
    void readyToQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin();
    void stopTheClean();
    void showSheet();
    void updateSheet();
    void workEnded();
    void finish();

    LibraryWindowController& m_window;
    LibraryFileOperations& m_operations;
    QTimer m_limit;
    QTimer m_systemLimit;
    QPointer<QuitSheet> m_sheet;
    QPointer<Cleaner> m_clean;
    bool m_quitting = false;
    bool m_askedBySystem = false;
    bool m_waitingForClean = false;
    bool m_forced = false;
    bool m_finished = false;
};

} // namespace qy
