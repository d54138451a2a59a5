/*
 * Takes a clean request from the choice sheet to the last removal, one item at a time. The sheet's
 * buttons lead through prepareToClean(), a wait for Final Cut Pro if it runs, confirmDelete() and
 * doClean(). From there cleanNext() sends a target to a background thread and itemCleaned() takes
 * its report on the main thread and calls cleanNext() again. The cleaner's own state is touched on
 * the main thread only. end() emits finished() once and schedules the deletion of the cleaner, and
 * m_ended makes steps that arrive later return at once.
 */
#include "cleaning/cleaner.h"

#include "cleaning/cleaning_sheet.h"
#include "cleaning/precleaning_sheet.h"
#include "foundation/block_alert.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "platform/dispatch.h"
#include "platform/final_cut_app.h"
#include "platform/property_list.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace qy {
namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Cleaner", text);
}

} // namespace

// Returns null when the request is refused. Otherwise the cleaner belongs to the window and
// deletes itself when it ends, so a caller that keeps the pointer must expect it to go.
Cleaner* Cleaner::cleanItems(QWidget* window, Targets targets, bool disableLibraryVersionCheck)
{
    // The highest version among the cleanable libraries decides for the whole request: one library
    // that is too new refuses the others with it.
    int newest = 0;
    for (const std::shared_ptr<CleanTarget>& target : targets) {
        if (target->kind() == CleanTarget::Kind::Library && target->canDoClean()
            && !target->catalogueBundlePath().isEmpty())
            newest = std::max(newest, catalogueVersion(target->catalogueBundlePath()));
    }
    if (!disableLibraryVersionCheck && newest >= FirstUnsupportedCatalogueVersion) {
        LGLogWarn("Refusing to clean libraries of catalogue version %d", newest);
        showSheetModalForWindow(
            window, localized("Unable to Clean"),
            localized("You are trying to clean a library created with a very recent version of Final Cut Pro. For the "
               "protection of your data library cleaning is disabled.\n\nPlease check if there is a more recent "
               "version of Quillory which is able to clean these libraries.\n\nTo clean them anyway, turn this "
               "check off: hold Shift while Quillory starts, or start it with --no-catalog-version-check."),
            AlertStyle::Warning, false, QString(), {}, {}, {});
        return nullptr;
    }
    auto* cleaner = new Cleaner(window, std::move(targets));
    cleaner->showCleanPanel();
    return cleaner;
}

int Cleaner::catalogueVersion(const QString& bundlePath)
{
    // A missing or unreadable list, or one without the key, gives 0, which never raises the
    // highest version found by cleanItems().
    Result<QVariant> plist = platform::readPropertyList(QDir(bundlePath).filePath(BundleLayout::CurrentVersionPlist));
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant value = plist->toMap().value(QStringLiteral("catalogVersion"));
    if (!value.isValid())
        return 0;
    // Takes the leading digits only, so "12.3" gives 12 and "beta 4" gives 0. Nine digits at most
    // keep the number within an int.
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*(\\d{1,9})"));
    const QRegularExpressionMatch match = leadingNumber.match(value.toString());
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

Cleaner::Cleaner(QWidget* window, Targets targets)
    : QObject(window), m_window(window), m_rootItemsToClean(std::move(targets))
{
    m_precleaningSheet = new PrecleaningSheet(window);
    m_cleaningSheet = new CleaningSheet(window);
    connect(m_precleaningSheet->cancelButton(), &QPushButton::clicked, this, &Cleaner::cancelPressed);
    connect(m_precleaningSheet->deleteButton(), &QPushButton::clicked, this, &Cleaner::deletePressed);
    connect(m_precleaningSheet->trashButton(), &QPushButton::clicked, this, &Cleaner::trashPressed);
    // Escape rejects the dialog without a button click, so it is tied to the same slot as Cancel.
    connect(m_precleaningSheet, &QDialog::rejected, this, &Cleaner::cancelPressed);
    connect(m_precleaningSheet->mediaFolderCheckbox(), &QCheckBox::toggled, this, &Cleaner::setCleanPotentiallyShared);
    connect(m_precleaningSheet->offlineCheckbox(), &QCheckBox::toggled, this, &Cleaner::setCleanHQsWithOfflineOriginals);
    connect(m_cleaningSheet->cancelButton(), &QPushButton::clicked, this, &Cleaner::cleaningCancelPressed);
    // Escape closes the sheet; the item being cleaned still finishes.
    connect(m_cleaningSheet, &QDialog::rejected, this, &Cleaner::cleaningCancelPressed);
}

void Cleaner::showCleanPanel()
{
    // The tallies add up, so this must run once per cleaner; a second pass would count the media
    // twice.
    for (const std::shared_ptr<CleanTarget>& target : m_rootItemsToClean)
        target->addToTallies(m_tallies);
    m_precleaningSheet->showGroups(m_tallies.showsInternalGroup(), m_tallies.showsExternalGroup(),
                                   m_tallies.showsOfflineGroup(), m_tallies.showsMissingGroup());
    m_cleanHQsWithOfflineOriginals = false;
    m_cleanPotentiallyShared = true;
    updateSheet();
    m_precleaningSheet->open();
}

void Cleaner::setCleanPotentiallyShared(bool on)
{
    m_cleanPotentiallyShared = on;
    updateSheet();
}

void Cleaner::setCleanHQsWithOfflineOriginals(bool on)
{
    m_cleanHQsWithOfflineOriginals = on;
    updateSheet();
}

void Cleaner::updateSheet()
{
    PrecleaningSheet& sheet = *m_precleaningSheet;
    // setChecked() below would emit toggled(), whose slots call this method again.
    const QSignalBlocker blockShared(sheet.mediaFolderCheckbox());
    const QSignalBlocker blockOffline(sheet.offlineCheckbox());
    // Each choice changes the other's text: the internal and external texts depend on the offline
    // choice, the offline text on the shared one. That is why a toggle refreshes the whole sheet.
    sheet.internalsCheckbox()->setText(m_tallies.internalCheckboxText(m_cleanHQsWithOfflineOriginals));
    sheet.mediaFolderCheckbox()->setText(m_tallies.externalMediaCheckboxText(m_cleanHQsWithOfflineOriginals));
    sheet.mediaFolderCheckbox()->setChecked(m_cleanPotentiallyShared);
    sheet.offlineCheckbox()->setText(m_tallies.offlineMediaCheckboxText(m_cleanPotentiallyShared));
    sheet.offlineCheckbox()->setChecked(m_cleanHQsWithOfflineOriginals);
    sheet.missingLabel()->setText(m_tallies.missingMediaCheckboxText());
    sheet.deleteButton()->setEnabled(m_tallies.deletable(m_cleanPotentiallyShared, m_cleanHQsWithOfflineOriginals));
    sheet.trashButton()->setEnabled(m_tallies.trashable(m_cleanPotentiallyShared, m_cleanHQsWithOfflineOriginals));
}

void Cleaner::cancelPressed()
{
    if (m_precleaningSheet->isVisible())
        m_precleaningSheet->hide();
    end(false);
}

void Cleaner::deletePressed()
{
    m_userRequestedDelete = true;
    prepareToClean();
}

void Cleaner::trashPressed()
{
    m_userRequestedDelete = false;
    prepareToClean();
}

void Cleaner::prepareToClean()
{
    if (m_ended)
        return;
    // Closing, not rejecting: a rejection ends the request.
    const QSignalBlocker block(m_precleaningSheet);
    m_precleaningSheet->hide();
    // Where no Final Cut Pro is installed the list stays empty and the clean goes straight on to
    // the confirmation.
    const std::optional<platform::FinalCutApp> app = platform::FinalCutApp::installed();
    const QList<pid_t> running = app ? app->runningProcesses() : QList<pid_t>();
    if (running.isEmpty()) {
        confirmDelete();
        return;
    }
    const pid_t pid = running.first();
    // The answer comes after this method has returned, so the process id is captured by value. The
    // alert is kept for stopForQuit() to withdraw.
    m_alert = showSheetModalForWindow(
        m_window, localized("Final Cut Pro X is Open"),
        localized("You must quit Final Cut Pro in order to continue cleaning your libraries."), AlertStyle::Warning, false,
        localized("Cancel"), { localized("Quit FCP and Continue Cleaning") },
        [this, pid](int, bool) { waitForFinalCutPro(pid); }, [this](bool) { end(false); });
}

void Cleaner::waitForFinalCutPro(pid_t pid)
{
    delete m_fcpWatcher;
    m_fcpWatcher = new platform::ProcessTerminationWatcher(pid, this);
    // Connected before the test below, so that an exit between the two is not missed.
    connect(m_fcpWatcher, &platform::ProcessTerminationWatcher::terminated, this, &Cleaner::fcpTerminated);
    if (m_fcpWatcher->isTerminated()) {
        fcpTerminated();
        return;
    }
    LGLogInfo("Asking Final Cut Pro (process %d) to quit", int(pid));
    // A failed request is only logged: the wait goes on, and the user can still quit the
    // application by hand or cancel.
    if (!m_fcpWatcher->requestQuit())
        LGLogError("Unable to ask Final Cut Pro (process %d) to quit", int(pid));
    // Equal bounds of 0 make the bar a busy indicator, as the wait has no known length.
    m_quitProgress = new QProgressDialog(localized("Waiting for Final Cut Pro to quit…"), localized("Cancel"), 0, 0, m_window);
    m_quitProgress->setWindowModality(Qt::WindowModal);
    // As wide as the other progress sheets, its text on the left above the bar.
    m_quitProgress->setMinimumWidth(360);
    // The text is copied first because setLabel() deletes the label it replaces.
    auto* label = new QLabel(m_quitProgress->labelText());
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_quitProgress->setLabel(label);
    m_quitProgress->setMinimumDuration(0);
    m_quitProgress->setAutoReset(false);
    connect(m_quitProgress, &QProgressDialog::canceled, this, [this] {
        LGLogInfo("Cleaning cancelled while waiting for Final Cut Pro to quit");
        end(false);
    });
    m_quitProgress->open();
}

void Cleaner::fcpTerminated()
{
    if (m_ended)
        return;
    if (m_quitProgress) {
        // Blocked so that taking the dialog down cannot arrive as canceled(), which would end the
        // request just as it may go on.
        const QSignalBlocker block(m_quitProgress);
        m_quitProgress->hide();
        m_quitProgress->deleteLater();
    }
    confirmDelete();
}

void Cleaner::confirmDelete()
{
    if (m_ended)
        return;
    // The alert warns that some files will be deleted though the Trash was chosen. It is skipped
    // when the user asked for deletion or when the tallies hold nothing of that kind.
    if (m_userRequestedDelete || !m_tallies.willDeleteItems) {
        doClean();
        return;
    }
    m_alert = showSheetModalForWindow(m_window, localized("Unable to trash all files"), m_tallies.deleteExplanation(),
                                      AlertStyle::Critical, false, localized("Cancel"), { localized("Continue Cleaning") },
                                      [this](int, bool) { doClean(); }, [this](bool) { end(false); });
}

void Cleaner::doClean()
{
    if (m_ended)
        return;
    m_abandonClean = false;
    m_running = true;
    m_next = 0;
    // Cancel takes effect between items, so with a single item there would be nothing left for it
    // to stop.
    m_cleaningSheet->cancelButton()->setVisible(m_rootItemsToClean.size() > 1);
    m_cleaningSheet->cancelButton()->setEnabled(true);
    m_cleaningSheet->open();
    // Queued, so that control returns to the event loop before the first item starts.
    QTimer::singleShot(0, this, &Cleaner::cleanNext);
}

bool Cleaner::shouldClean(const CleanTarget& target) const
{
    const bool external = target.kind() == CleanTarget::Kind::MediaFolder
        || target.kind() == CleanTarget::Kind::MediaFolderEvent;
    // Shared media stay unless the user included them, for a single item too.
    if (external && !m_cleanPotentiallyShared)
        return false;
    // From here on the request holds several items, and only whole libraries and media folders
    // that can be cleaned pass. Given a library, an event and an offline media folder, only the
    // library may be cleaned.
    if (m_rootItemsToClean.size() < 2)
        return true;
    if (target.kind() != CleanTarget::Kind::Library && target.kind() != CleanTarget::Kind::MediaFolder)
        return false;
    return target.canDoClean();
}

void Cleaner::cleanNext()
{
    if (m_ended)
        return;
    // Skipped items cost nothing: go on to the next one to clean.
    while (m_next < m_rootItemsToClean.size() && !m_abandonClean
           && !shouldClean(*m_rootItemsToClean[m_next]))
        ++m_next;
    // Accepted rather than rejected, as a rejection is wired to cleaningCancelPressed(). The end
    // counts as cleaned after a cancel too, since earlier items may already be gone.
    if (m_next >= m_rootItemsToClean.size() || m_abandonClean) {
        m_cleaningSheet->accept();
        end(true);
        return;
    }
    // The index moves on before the work starts, so the next call begins at the following item.
    std::shared_ptr<CleanTarget> target = m_rootItemsToClean[m_next++];
    m_cleaningSheet->cleaningLabel()->setText(localized("Cleaning '%1'").arg(target->displayName()));
    emit cleaningItem(target->displayName());
    // The removal runs off the main thread so the window stays live; its
    // report comes back here, where Cancel is looked at before the next item.
    const bool deleteCompletely = m_userRequestedDelete;
    const bool evenIfOriginalIsOffline = m_cleanHQsWithOfflineOriginals;
    // The worker gets copies of the choices and a share of the target and never reads the cleaner.
    // The window may delete the cleaner meanwhile, so the pointer is tested back on the main
    // thread before the report is delivered.
    QPointer<Cleaner> self(this);
    platform::onBackground([self, target, deleteCompletely, evenIfOriginalIsOffline, stop = m_stop] {
        const DisposalReport report = target->clean(deleteCompletely, evenIfOriginalIsOffline, stop);
        platform::onMain([self, target, report] {
            if (self)
                self->itemCleaned(*target, report);
        });
    });
}

void Cleaner::itemCleaned(const CleanTarget& target, const DisposalReport& report)
{
    if (report.failed.isEmpty())
        LGLogInfo("Cleaned %@: %d items removed, %d optimized files kept", target.displayName(),
                  int(report.removed.size()), int(report.kept.size()));
    else
        LGLogError("Cleaned %@ with errors: %d items removed, %d could not be removed, %d optimized files kept",
                   target.displayName(), int(report.removed.size()), int(report.failed.size()),
                   int(report.kept.size()));
    // Failures are gathered here and do not keep the next item from being cleaned.
    m_report.append(report);
    cleanNext();
}

void Cleaner::cleaningCancelPressed()
{
    // Only a flag: the item under way runs to its end, and cleanNext() reads the flag when its
    // report is in.
    m_abandonClean = true;
    m_cleaningSheet->cancelButton()->setEnabled(false);
}

void Cleaner::stopForQuit()
{
    if (m_ended)
        return;
    // Goes further than Cancel: the removals hold this same stop, so the item under way ends
    // before its next removal.
    m_stop.stop();
    if (m_running) {
        LGLogInfo("Stopping the clean: the application quits");
        cleaningCancelPressed();
        // The quit's own sheet says what is waited for.
        const QSignalBlocker block(m_cleaningSheet);
        m_cleaningSheet->hide();
        // No end() here: the running item still reports back, and cleanNext() then finds the
        // abandon flag and ends the request.
        return;
    }
    LGLogInfo("Ending the clean request: the application quits");
    // The alert's answers would go on with the request.
    if (m_alert) {
        const QSignalBlocker block(m_alert);
        m_alert->hide();
        m_alert->deleteLater();
    }
    const QSignalBlocker block(m_precleaningSheet);
    m_precleaningSheet->hide();
    end(false);
}

bool Cleaner::abandon(std::chrono::milliseconds limit)
{
    return m_stop.abandon(limit);
}

void Cleaner::end(bool cleaned)
{
    if (m_ended)
        return;
    // Set before finished() is emitted, so a slot that calls back into the cleaner finds it ended.
    m_ended = true;
    m_running = false;
    if (m_quitProgress) {
        const QSignalBlocker block(m_quitProgress);
        m_quitProgress->hide();
        m_quitProgress->deleteLater();
    }
    // The sheets are children of the window, not of the cleaner, and would otherwise stay until
    // the window goes.
    m_precleaningSheet->deleteLater();
    m_cleaningSheet->deleteLater();
    emit finished(cleaned);
    deleteLater();
}

} // namespace qy
