/*
 * Saves a list of rows as a CSV file the user names. Each public slot only picks the suggested
 * name, the row source and the writer; saveCSV then opens the dialog, gathers rows on the main
 * thread once a file is chosen, writes them in the background and comes back to the main thread to
 * tell a failure.
 */
#include "window/csv_exports.h"

#include "catalogue/list_export.h"
#include "catalogue/media_list_export.h"
#include "foundation/block_alert.h"
#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "ui/csv_save_dialog.h"
#include "window/library_window_controller.h"
#include "model/library_instance.h"

#include <QFileDialog>
#include <QPointer>

namespace qy {

CSVExports::CSVExports(LibraryWindowController& window)
    : QObject(&window), m_window(window)
{
}

void CSVExports::exportCSV()
{
    saveCSV(tr("Quillory List"), [this] { return ListExport::rows(m_window.displayedItems()); }, &ListExport::write);
}

void CSVExports::exportMediaCSV(const std::shared_ptr<LibraryInstance>& library)
{
    // The row source holds a shared pointer, so the library stays alive while the dialog is open.
    if (library)
        saveCSV(tr("%1 Media List").arg(library->displayName()), [library] { return MediaListExport::rows(*library); },
                &MediaListExport::write);
}

void CSVExports::saveCSV(const QString& name, std::function<std::vector<QStringList>()> rows, CSVWrite write)
{
    QFileDialog* dialog = newCSVSaveDialog(&m_window, name);
    connect(dialog, &QFileDialog::fileSelected, this, [this, rows = std::move(rows), write](const QString& path) {
        QPointer<LibraryWindowController> window(&m_window);
        // The init capture runs rows() here, on the main thread, before the job is queued; the
        // background job sees only finished strings, never the model.
        platform::onBackground([window, path, lines = rows(), write] {
            // A file dialog gives a folder name that is not UTF-8 back with marks.
            const Result<QString> target = platform::pathOnDisk(path);
            const Status written = target ? write(*target, lines) : Status::failure(target.error());
            platform::onMain([window, written] {
                if (!window || written.ok())
                    return;
                LGLogError("%@", written.error());
                showSheetModalForWindow(window, tr("The list could not be exported"), written.error(),
                    AlertStyle::Warning, false, QString(), {}, nullptr, nullptr);
            });
        });
    });
    dialog->open();
}

} // namespace qy
