#include "app/quit_sequence.h"

#include "catalogue/catalogue.h"
#include "catalogue/library_file_operations.h"
#include "cleaning/cleaner.h"
#include "logging/lg_log.h"
#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "platform/user_defaults.h"
#include "ui/sheet_parts.h"
#include "volumes/volume_instance.h"
#include "window/cleaning_controller.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>

namespace qy {

QuitSheet::QuitSheet(QWidget* window)
    : QDialog(window), m_title(new QLabel), m_description(new QLabel), m_progress(new QProgressBar),
      m_quitAnyway(new QPushButton(tr("Quit Anyway")))
{
    setObjectName(QStringLiteral("QuitSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Quitting Quillory"));
    styleSheetTitle(m_title);
    m_description->setWordWrap(true);
    styleBusyBar(m_progress, tr("Waiting for the work in progress to stop"));

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_quitAnyway, QDialogButtonBox::DestructiveRole);
    m_quitAnyway->hide();
    connect(m_quitAnyway, &QPushButton::clicked, this, &QuitSheet::quitAnywayChosen);

    QVBoxLayout* layout = layOutWaitingSheet(this, m_title, m_description, m_progress, buttons);
    // As tall as its text, which changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_title->setFixedWidth(420);
    m_description->setFixedWidth(420);
    setRemaining(0, false);
}

void QuitSheet::setRemaining(int operations, bool clean)
{
    if (m_quitAnyway->isVisible())
        return;
    m_operations = operations;
    m_clean = clean;
    if (operations > 0 && clean)
        m_title->setText(tr("Stopping the copies and the clean in progress\u2026"));
    else if (clean)
        m_title->setText(tr("Stopping the clean in progress\u2026"));
    else
        m_title->setText(tr("Stopping the copies in progress\u2026"));
    QStringList text;
    if (operations > 0) {
        text << (operations == 1 ? tr("A file operation is in progress.")
                                 : tr("%1 file operations are in progress.").arg(operations));
    }
    if (clean)
        text << tr("The clean is removing generated media.");
    if (operations > 0 && clean)
        text << tr("Quillory quits as soon as the operations have stopped and removed their unfinished files, and the "
                   "clean has finished the item under way.");
    else if (clean)
        text << tr("Quillory quits as soon as the clean has finished the item under way.");
    else
        text << tr("Quillory quits as soon as they have stopped and removed their unfinished files.");
    m_description->setText(text.join(QLatin1Char(' ')));
}

void QuitSheet::offerQuitAnyway()
{
    QStringList text;
    if (m_operations > 0) {
        text << tr("A copy has not stopped yet, perhaps because its disk is not responding. If you quit anyway, its "
                   "unfinished files may be left on that disk, under a name ending in \".copy\".");
    }
    if (m_clean) {
        text << tr("The clean has not stopped yet, perhaps because its disk is not responding. If you quit anyway, "
                   "some of the generated media it was removing may be left on that disk.");
    }
    m_description->setText(text.join(QLatin1Char(' ')));
    m_quitAnyway->show();
}

QString QuitSheet::title() const
{
    return m_title->text();
}

QString QuitSheet::description() const
{
    return m_description->text();
}

QuitSequence::QuitSequence(LibraryWindowController& window, LibraryFileOperations& operations)
    : QObject(&window), m_window(window), m_operations(operations)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(DefaultLimitMs);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_sheet)
            m_sheet->offerQuitAnyway();
    });
    connect(&m_operations, &LibraryFileOperations::operationFinished, this, &QuitSequence::updateSheet);
    connect(&m_operations, &LibraryFileOperations::allDone, this, &QuitSequence::workEnded);
    m_systemLimit.setSingleShot(true);
    m_systemLimit.setInterval(SystemLimitMs);
    connect(&m_systemLimit, &QTimer::timeout, this, [this] {
        LGLogWarn("Quitting without waiting longer for %@ file operations%@", QString::number(m_operations.runningCount()),
                  m_waitingForClean ? QStringLiteral(" and the clean") : QString());
        m_forced = true;
        finish();
    });
    m_window.installEventFilter(this);
}

void QuitSequence::requestQuit()
{
    begin();
}

void QuitSequence::requestQuitBySystem()
{
    if (!m_askedBySystem) {
        m_askedBySystem = true;
        // Already waiting for the user's quit: no longer than the system allows.
        if (m_quitting && !m_finished)
            m_systemLimit.start();
    }
    begin();
}

void QuitSequence::begin()
{
    if (m_quitting)
        return;
    m_quitting = true;
    stopTheClean();
    const int running = m_operations.runningCount();
    if (running > 0) {
        LGLogInfo("Quitting: cancelling %@ file operations", QString::number(running));
        m_operations.cancelAll();
    }
    if (running == 0 && !m_waitingForClean) {
        finish();
        return;
    }
    showSheet();
    m_limit.start();
    if (m_askedBySystem)
        m_systemLimit.start();
}

void QuitSequence::stopTheClean()
{
    Cleaner* clean = m_window.cleaningController()->cleanUnderWay();
    if (!clean)
        return;
    m_waitingForClean = true;
    m_clean = clean;
    connect(clean, &Cleaner::finished, this, [this] {
        m_waitingForClean = false;
        updateSheet();
        workEnded();
    });
    // A clean that has not begun to remove ends here and now.
    clean->stopForQuit();
    if (m_waitingForClean)
        LGLogInfo("Quitting: waiting for the clean to stop");
}

// The copies' and the clean's stops are waited for under one sheet, which
// takes the place of the clean's own.
void QuitSequence::showSheet()
{
    m_sheet = new QuitSheet(&m_window);
    updateSheet();
    connect(m_sheet, &QuitSheet::quitAnywayChosen, this, [this] {
        LGLogWarn("Quitting without waiting for %@ file operations%@", QString::number(m_operations.runningCount()),
                  m_waitingForClean ? QStringLiteral(" and the clean") : QString());
        m_forced = true;
        finish();
    });
    m_sheet->open();
}

void QuitSequence::updateSheet()
{
    if (m_sheet)
        m_sheet->setRemaining(m_operations.runningCount(), m_waitingForClean);
}

void QuitSequence::workEnded()
{
    if (!m_quitting || m_waitingForClean || m_operations.runningCount() > 0)
        return;
    m_limit.stop();
    m_systemLimit.stop();
    // What the work's ends posted to the main thread runs first.
    QTimer::singleShot(0, this, &QuitSequence::finish);
}

void QuitSequence::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_limit.stop();
    m_systemLimit.stop();
    // The catalogue is saved next: a clean left running must not change it meanwhile or after.
    if (m_waitingForClean && m_clean
        && !m_clean->abandon(std::chrono::milliseconds(CleanValuesLimitMs)))
        LGLogWarn("The clean was still changing the catalogue %@ ms after quitting without it",
                  QString::number(CleanValuesLimitMs));
    m_window.preferences().defaults().set(FrameKey, m_window.saveGeometry());
    if (m_sheet)
        m_sheet->done(QDialog::Accepted);
    emit readyToQuit();
}

bool QuitSequence::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window quits the same way: the frame kept, the operations waited for.
    if (watched == &m_window && event->type() == QEvent::Close && !m_finished) {
        event->ignore();
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuitSequence::restoreFrame(LibraryWindowController& window)
{
    const QByteArray frame = window.preferences().defaults().value(FrameKey).toByteArray();
    return !frame.isEmpty() && window.restoreGeometry(frame);
}

bool QuitSequence::shutDown(Catalogue& catalogue, bool waitForDiskWork, int limitMs)
{
    if (catalogue.isLoading()) {
        // Quit while the catalogue is read: its file stays as it is, and the
        // reading is not waited for.
        LGLogInfo("Quitting while the catalogue loads");
        return false;
    }
    catalogue.stopSearch();
    const auto volumes = catalogue.volumes();
    for (const auto& volume : volumes) {
        if (platform::OperationQueue* queue = volume->diskOpQueue())
            queue->cancelAllOperations();
    }
    if (const Status saved = catalogue.saveLibrariesImmediately(); !saved.ok())
        LGLogError("%@", saved.error());
    if (!waitForDiskWork)
        return false;
    // A scan holds its volume, so the volume's queue does not wait for it
    // when it goes: it would still be reading while the process ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (const auto& volume : volumes) {
        platform::OperationQueue* queue = volume->diskOpQueue();
        if (queue && !queue->waitUntilAllOperationsAreFinished(deadline)) {
            LGLogWarn("Disk work on %@ did not stop within %@ ms of quitting", volume->displayName(),
                      QString::number(limitMs));
            return false;
        }
    }
    // The rest (a disk mounted meanwhile being described, a removal) would
    // be waited for without a limit when the application object goes.
    if (!platform::waitForBackgroundWork(deadline)) {
        LGLogWarn("Background work did not stop within %@ ms of quitting", QString::number(limitMs));
        return false;
    }
    return true;
}

int QuitSequence::endApplication(const std::shared_ptr<Catalogue>& catalogue, LibraryWindowController& window,
    bool waitForDiskWork, int limitMs, int status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    if (!shutDown(*catalogue, waitForDiskWork, limitMs)) {
        // Work that did not stop (a copy the user quit anyway from, a scan
        // on a disk that stopped answering) would be waited for again, or
        // read what ending the process frees. The catalogue is saved.
        LGLog::flushLog();
        std::_Exit(status);
    }
    // The other queues' work (a folder scan, a comment being read) stops
    // while what it uses is still there: none runs as the process ends.
    if (const QStringList busy = platform::OperationQueue::closeAll(deadline); !busy.isEmpty()) {
        LGLogWarn("Work on %@ did not stop within %@ ms of quitting", busy.join(QStringLiteral(", ")),
            QString::number(limitMs));
        LGLog::flushLog();
        std::_Exit(status);
    }
    // Work still posted to the main thread may hold the last reference to
    // the catalogue, whose objects would be destroyed while the application
    // object's own clean-up holds the posted-event lock: it would wait on itself.
    QCoreApplication::removePostedEvents(nullptr);
    // The catalogue is saved and its work has stopped: its objects end with
    // the process, where taking them apart one by one (every link unhooked
    // from its file) would hold the quit for seconds with a large catalogue.
    static const auto* const keptToTheEnd = new std::shared_ptr<Catalogue>(catalogue);
    (void)keptToTheEnd;
    window.outlineModel()->keepRowsToTheEnd();
    return status;
}

} // namespace qy
