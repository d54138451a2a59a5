#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace qy::platform {

// Shows the file or folder selected in the user's file manager (the
// freedesktop FileManager1 service), or opens its parent folder when no
// file manager answers. Never blocks: the request is sent asynchronously.
void revealInFileManager(const QString& path);
// The same over a given bus.
void revealInFileManager(const QString& path, QDBusConnection bus);
// Opens the file or folder with the application the desktop chooses for it.
void openWithDefaultApplication(const QString& path);

// The FileManager1 "ShowItems" call for path: its URL carries the path's
// own bytes, so a name that is not UTF-8 selects that very item.
QDBusMessage showItemsCall(const QString& path);

} // namespace qy::platform
