#include "window/legacy_scan.h"

#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "ui/named_images.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>

namespace qy {

LegacyScan::LegacyScan(QWidget* window, std::function<void()> refreshLibraries)
    : QObject(window)
    , m_window(window)
    , m_refreshLibraries(std::move(refreshLibraries))
{
    // Delivered on the main thread, whichever thread the test ended on.
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(ModelNotifications::RootItemLegacyScanned,
        nullptr, this, [this](const platform::Notification& notification) { libraryScanned(notification); });
}

LegacyScan::~LegacyScan()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void LegacyScan::scanLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    const auto first = m_batch.add(libraries);
    if (!m_batch.running())
        return;
    if (!m_progress) {
        m_progress = new QProgressDialog(m_window);
        m_progress->setObjectName(QStringLiteral("legacyScanProgress"));
        m_progress->setWindowModality(Qt::WindowModal);
        m_progress->setAutoReset(false);
        m_progress->setAutoClose(false);
        m_progress->setMinimumDuration(0);
        m_progress->setMinimumWidth(360);
        // Laid out like the other progress sheets: the text on the left, a bar without figures.
        auto* label = new QLabel;
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_progress->setLabel(label);
        auto* bar = new QProgressBar;
        bar->setTextVisible(false);
        m_progress->setBar(bar);
        m_progress->setAttribute(Qt::WA_DeleteOnClose);
        m_progress->setLabelText(tr("Scanning for legacy media..."));
        m_progress->setCancelButtonText(tr("Cancel"));
        // The running test cannot be stopped, but its end will no longer count.
        connect(m_progress, &QProgressDialog::canceled, this, [this] {
            m_batch.cancel();
            showSummary();
        });
    }
    m_progress->setMaximum(m_batch.maximum());
    if (!m_progress->isVisible())
        m_progress->open();
    if (first)
        first->runLegacyScan();
    showProgress();
}

void LegacyScan::showProgress()
{
    // Last: a window-modal progress dialog handles pending events (a Cancel
    // click among them) while it takes a new value.
    if (m_progress)
        m_progress->setValue(m_batch.done());
}

void LegacyScan::libraryScanned(const platform::Notification& notification)
{
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(notification.objectAs<RootItem>());
    if (!library || !m_batch.running())
        return;
    const auto next = m_batch.finished(library.get(), library->hasLegacyMedia(), library->unableToLegacyScan());
    if (next) {
        next->runLegacyScan();
        showProgress();
    } else if (!m_batch.running()) {
        showSummary();
    }
}

void LegacyScan::showSummary()
{
    if (QProgressDialog* progress = m_progress.data()) {
        // Closing it here is no cancel; it goes, and the next batch gets a new one.
        progress->disconnect(this);
        m_progress = nullptr;
        progress->close();
    }
    if (m_refreshLibraries)
        m_refreshLibraries();
    const QString icon = QStringLiteral("<img src=\"%1\" width=\"14\" height=\"14\" style=\"vertical-align: middle\">")
                             .arg(imagePath(QStringLiteral("picto-alerte-red")));
    auto* text = new QLabel(LegacyScanBatch::summaryText(m_batch.takeSummary(), icon));
    text->setObjectName(QStringLiteral("legacyScanSummary"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setMinimumWidth(450);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    // Grey 191 is meant for a dark alert; a light one keeps its own text colour.
    if (text->palette().color(QPalette::Window).lightness() < 128) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(191, 191, 191));
        text->setPalette(palette);
    }
    QMessageBox* alert = showSheetModalForWindow(m_window, tr("Legacy scan completed"), QString(), text,
        AlertStyle::Informational, false, QString(), {}, nullptr, nullptr);
    emit summaryShown(alert);
}

} // namespace qy
