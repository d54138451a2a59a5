#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

namespace qy::platform {

// Told, on the main thread, why the desktop could not show or open an item.
using DesktopFailure = std::function<void(const QString& error)>;

// Shows the file or folder selected in the user's file manager (the
// freedesktop FileManager1 service), or opens its parent folder when no
// file manager answers. Never blocks: the request is sent asynchronously,
// and failed is called when neither could be done.
void revealInFileManager(const QString& path, DesktopFailure failed = {});
// The same over a given bus.
void revealInFileManager(const QString& path, QDBusConnection bus, DesktopFailure failed = {});
// Opens the file or folder with the application the desktop chooses for it
// (through xdg-open); failed is called when the desktop has none or could
// not start it.
void openWithDefaultApplication(const QString& path, DesktopFailure failed = {});

// The FileManager1 "ShowItems" call for path: its URL carries the path's
// own bytes, so a name that is not UTF-8 selects that very item.
QDBusMessage showItemsCall(const QString& path);

} // namespace qy::platform
