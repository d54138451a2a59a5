#pragma once

#include "cleaning/clean_target.h"
#include "cleaning/cleaning_tallies.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <memory>
#include <vector>

class QWidget;

namespace qy {

class CleaningSheet;
class PrecleaningSheet;

namespace platform {
class ProcessTerminationWatcher;
}

// One cleaning request from the user's click to the end of its run. It
// refuses libraries written by a Final Cut Pro too new to be understood,
// adds up what would be removed, lets the user choose what to include and
// whether to trash or delete, has Final Cut Pro quit, warns when some files
// cannot go to a Trash, then cleans the items one at a time on the main
// thread with a sheet that offers Cancel between items. Cancel at any stage
// before the run removes nothing. Quitting the application stops the request
// at any stage, the run between two removals. The cleaner deletes itself
// once the request has ended.
class Cleaner : public QObject {
    Q_OBJECT
public:
    using Targets = std::vector<std::shared_ptr<CleanTarget>>;
    static constexpr int FirstUnsupportedCatalogueVersion = 1072;

    // Starts a request on window. Answers null when the request ended at once
    // (a library too new: the "Unable to Clean" alert is shown instead).
    static Cleaner* cleanItems(QWidget* window, Targets targets, bool disableLibraryVersionCheck);
    // The leading decimal number of "catalogVersion" in the bundle's
    // "CurrentVersion.plist"; 0 when the file or key cannot be read.
    static int catalogueVersion(const QString& bundlePath);

    const CleaningTallies& tallies() const { return m_tallies; }
    bool cleanPotentiallyShared() const { return m_cleanPotentiallyShared; }
    void setCleanPotentiallyShared(bool on);
    bool cleanHQsWithOfflineOriginals() const { return m_cleanHQsWithOfflineOriginals; }
    void setCleanHQsWithOfflineOriginals(bool on);
    bool userRequestedDelete() const { return m_userRequestedDelete; }
    // Everything removed, kept and failed so far.
    const DisposalReport& report() const { return m_report; }

    PrecleaningSheet* precleaningSheet() const { return m_precleaningSheet; }
    CleaningSheet* cleaningSheet() const { return m_cleaningSheet; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return m_alert; }
    // Shown while Final Cut Pro is asked to quit; its Cancel ends the request.
    QProgressDialog* quitProgress() const { return m_quitProgress; }

    // The sheets' buttons.
    void cancelPressed();
    void deletePressed();
    void trashPressed();
    void cleaningCancelPressed();
    // The application quits: before the run the request ends at once, with
    // its sheets and alerts; a run removes nothing more, takes its sheet down
    // (the quit's sheet says what is waited for) and ends once the removal
    // under way has returned.
    void stopForQuit();
    // The run has begun and not ended.
    bool isRunning() const { return m_running; }
    // The application quits without waiting for the run: once the values
    // being changed after a removal (if any) are changed, within limit, the
    // removal under way changes no catalogue value when it returns. False
    // when values were still being changed at the limit.
    bool abandon(std::chrono::milliseconds limit);

signals:
    // The item about to be cleaned.
    void cleaningItem(const QString& displayName);
    // The request ended; cleaned says whether the run took place.
    void finished(bool cleaned);

private:
    Cleaner(QWidget* window, Targets targets);
    void showCleanPanel();
    void updateSheet();
    void prepareToClean();
    void waitForFinalCutPro(pid_t pid);
    void fcpTerminated();
    void confirmDelete();
    void doClean();
    void cleanNext();
    void itemCleaned(const CleanTarget& target, const DisposalReport& report);
    bool shouldClean(const CleanTarget& target) const;
    void end(bool cleaned);

    QPointer<QWidget> m_window;
    Targets m_rootItemsToClean;
    CleaningTallies m_tallies;
    bool m_cleanPotentiallyShared = true;
    bool m_cleanHQsWithOfflineOriginals = false;
    bool m_userRequestedDelete = false;
    bool m_abandonClean = false;
    bool m_running = false;
    bool m_ended = false;
    // Set on the main thread, read by the removal.
    CleanStop m_stop = CleanStop::make();
    size_t m_next = 0;
    DisposalReport m_report;

    PrecleaningSheet* m_precleaningSheet = nullptr;
    CleaningSheet* m_cleaningSheet = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QProgressDialog> m_quitProgress;
    platform::ProcessTerminationWatcher* m_fcpWatcher = nullptr;
};

} // namespace qy
