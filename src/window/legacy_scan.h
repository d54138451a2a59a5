#pragma once

#include "catalogue/legacy_scan_batch.h"
#include "platform/notification_center.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace qy {

// Tests libraries for legacy media over the main window: one after another
// under the progress sheet, whose Cancel ends the batch with the libraries
// tested so far, then a summary alert of what was found, after which the
// outline shows the libraries' marks at once.
class LegacyScan : public QObject {
    Q_OBJECT
public:
    // refreshLibraries redraws the outline's libraries now.
    LegacyScan(QWidget* window, std::function<void()> refreshLibraries);
    ~LegacyScan() override;

    // Libraries asked for while others are tested join the same batch.
    void scanLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);

    const LegacyScanBatch& batch() const { return m_batch; }
    QProgressDialog* progressSheet() const { return m_progress; }

signals:
    // The batch ended and its summary is shown over the window.
    void summaryShown(QMessageBox* alert);

private:
    void libraryScanned(const platform::Notification& notification);
    void showProgress();
    void showSummary();

    QWidget* m_window;
    std::function<void()> m_refreshLibraries;
    LegacyScanBatch m_batch;
    QPointer<QProgressDialog> m_progress;
    platform::ObserverToken m_observer;
};

} // namespace qy
