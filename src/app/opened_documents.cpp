#include "app/opened_documents.h"

#include "foundation/block_alert.h"
#include "logging/log.h"
#include "platform/path_bytes.h"
#include "window/library_window_controller.h"
#include "window/sources_controller.h"

#include <QCoreApplication>

namespace qy {

int openDocuments(LibraryWindowController& window, const QStringList& paths)
{
    QStringList folders;
    QStringList refused;
    for (const QString& path : paths) {
        if (platform::isFolder(path)) {
            folders << path;
            continue;
        }
        LGLogWarn("Not opening %@: neither a library nor a folder", path);
        refused << (platform::entryExists(path)
                ? QCoreApplication::translate("OpenedDocuments", "\u201c%1\u201d is neither a library nor a folder.")
                : QCoreApplication::translate("OpenedDocuments", "\u201c%1\u201d does not exist."))
                       .arg(path);
    }
    const int added = folders.isEmpty() ? 0 : window.sourcesController()->addPaths(folders);
    LGLogInfo("Opened %@ of the %@ paths given", QString::number(added), QString::number(paths.size()));
    if (!refused.isEmpty()) {
        showSheetModalForWindow(&window, QCoreApplication::translate("OpenedDocuments", "Some items could not be added"),
            refused.join(QLatin1Char('\n')), AlertStyle::Warning, false, {}, {}, {}, {});
    }
    return added;
}

} // namespace qy
