#include "app/opened_documents.h"

#include "foundation/block_alert.h"
#include "logging/log.h"
#include "platform/path_bytes.h"
#include "window/library_window_controller.h"
#include "window/sources_controller.h"

#include <QCoreApplication>

namespace qy {

namespace {

// Why a path given cannot be opened, naming it.
QString whyNotOpened(const QString& path)
{
    if (!platform::entryExists(path))
        return QCoreApplication::translate("OpenedDocuments", "\u201c%1\u201d does not exist.").arg(path);
    // Something is there, but nothing behind it: a link whose target is gone.
    if (!platform::pathExists(path))
        return QCoreApplication::translate("OpenedDocuments", "\u201c%1\u201d is a link that leads nowhere.")
            .arg(path);
    return QCoreApplication::translate("OpenedDocuments", "\u201c%1\u201d is neither a library nor a folder.")
        .arg(path);
}

} // namespace

int openDocuments(LibraryWindowController& window, const QStringList& paths)
{
    QStringList folders;
    QStringList refused;
    for (const QString& path : paths) {
        if (platform::isFolder(path)) {
            folders << path;
            continue;
        }
        // The terminal and the window give the one reason.
        refused << whyNotOpened(path);
        LGLogWarn("Not added: %@", refused.back());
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
