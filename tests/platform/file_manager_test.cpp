#include "platform/file_manager.h"

#include "platform/path_bytes.h"
#include "support/event_loop.h"
#include "support/url_catcher.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

namespace qy::platform {
namespace {

using test::UrlCatcher;

// Stands for the desktop's file manager on the bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// A session bus of the test's own, ended with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        while (m_daemon.waitForReadyRead(test::DeadlineMs) && !m_daemon.canReadLine()) { }
        address = QString::fromLatin1(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(test::DeadlineMs);
    }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

// The file manager is asked over the bus to show the item by its own bytes;
// with no file manager on the bus, the item's folder opens instead, named by
// its bytes too.
TEST(FileManager, RevealsTheItemByItsOwnBytes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a bus";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection client = bus.connect(QStringLiteral("reveal-client"));
    ASSERT_TRUE(client.isConnected());
    const QString item = pathString("/media/Edit/Dossier \xe9/Caf\xe9.fcpbundle");

    UrlCatcher opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    revealInFileManager(item, client);
    EXPECT_TRUE(test::waitUntil([&] { return !opened.urls.isEmpty(); }));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.first().toEncoded(), QByteArray("file:///media/Edit/Dossier%20%E9"));

    QDBusConnection service = bus.connect(QStringLiteral("reveal-service"));
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    revealInFileManager(item, client);
    EXPECT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList { QStringLiteral("file:///media/Edit/Dossier%20%E9/Caf%E9.fcpbundle") });
    // Answered: nothing more opens.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opened.urls.size(), 1);
}

} // namespace
} // namespace qy::platform

#include "file_manager_test.moc"
