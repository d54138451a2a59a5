#include "platform/file_manager.h"

#include "platform/path_bytes.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>

namespace qy::platform {
namespace {

// Runs the desktop's opener on url and tells why it failed, if it did. Its
// messages are kept from the terminal: the last one says why. The opener
// may run as long as the application it starts (a file manager started by
// a desktop without a session of its own): it is never waited for.
void runOpener(const QUrl& url, std::function<void(const QString& why)> failed)
{
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    // The URL's encoded form keeps the path's own bytes.
    opener->setArguments({ QString::fromLatin1(url.toEncoded()) });
    opener->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end is told by finished
        if (failed)
            failed(QCoreApplication::translate("FileManager", "the desktop's opener, xdg-open, is not installed"));
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        if (!failed)
            return;
        // 3: xdg-open found no application to hand the item to.
        constexpr int NoApplication = 3;
        if (status == QProcess::NormalExit && code == NoApplication) {
            failed(QCoreApplication::translate("FileManager", "no application on this desktop opens it"));
            return;
        }
        const QList<QByteArray> lines = opener->readAllStandardError().trimmed().split('\n');
        const QString said = QString::fromLocal8Bit(lines.last()).trimmed();
        failed(!said.isEmpty() ? said
               : status == QProcess::NormalExit
                   ? QCoreApplication::translate("FileManager", "xdg-open ended with code %1").arg(code)
                   : QCoreApplication::translate("FileManager", "xdg-open crashed"));
    });
    opener->start();
}

void openParentFolder(const QString& path, const DesktopFailure& failed)
{
    runOpener(fileUrl(QFileInfo(path).absolutePath()), [path, failed](const QString& why) {
        if (failed)
            failed(QCoreApplication::translate("FileManager",
                       "Cannot show %1: no file manager answers, and its folder cannot be opened: %2")
                       .arg(path, why));
    });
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

void revealInFileManager(const QString& path, DesktopFailure failed)
{
    revealInFileManager(path, QDBusConnection::sessionBus(), std::move(failed));
}

void revealInFileManager(const QString& path, QDBusConnection bus, DesktopFailure failed)
{
    if (!bus.isConnected()) {
        openParentFolder(path, failed);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(showItemsCall(path), 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, path, failed] {
        if (watcher->isError())
            openParentFolder(path, failed);
        watcher->deleteLater();
    });
}

void openWithDefaultApplication(const QString& path, DesktopFailure failed)
{
    runOpener(fileUrl(path), [path, failed](const QString& why) {
        if (failed)
            failed(QCoreApplication::translate("FileManager", "Cannot open %1: %2").arg(path, why));
    });
}

} // namespace qy::platform
