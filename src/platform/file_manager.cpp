#include "platform/file_manager.h"

#include "platform/path_bytes.h"

#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace qy::platform {
namespace {

void openParentFolder(const QString& path)
{
    openWithDefaultApplication(QFileInfo(path).absolutePath());
}

} // namespace

QDBusMessage showItemsCall(const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QString::fromLatin1(fileUrl(path).toEncoded()) } << QString();
    return call;
}

void revealInFileManager(const QString& path)
{
    revealInFileManager(path, QDBusConnection::sessionBus());
}

void revealInFileManager(const QString& path, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        openParentFolder(path);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(showItemsCall(path), 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, path] {
        if (watcher->isError())
            openParentFolder(path);
        watcher->deleteLater();
    });
}

void openWithDefaultApplication(const QString& path)
{
    // Qt hands the launcher the URL's encoded form, which keeps the bytes.
    QDesktopServices::openUrl(fileUrl(path));
}

} // namespace qy::platform
