#include "platform/file_manager.h"

#include "platform/path_bytes.h"
#include "support/desktop.h"
#include "support/event_loop.h"

#include <QDBusConnection>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace qy::platform {
namespace {

using test::DesktopWithoutFileManager;
using test::FakeOpener;
using test::PrivateBus;

// Stands for the desktop's file manager on the bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// The file manager is asked over the bus to show the item by its own bytes;
// with no file manager on the bus, the item's folder opens instead, named by
// its bytes too.
TEST(FileManager, RevealsTheItemByItsOwnBytes)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a bus";
    QDBusConnection client = bus.connect(QStringLiteral("reveal-client"));
    ASSERT_TRUE(client.isConnected());
    const QString item = pathString("/media/Edit/Dossier \xe9/Caf\xe9.fcpbundle");

    FakeOpener opener;
    bool failed = false;
    revealInFileManager(item, client, [&](const QString&) { failed = true; });
    EXPECT_TRUE(test::waitUntil([&] { return !opener.opened().isEmpty(); }));
    EXPECT_EQ(opener.opened(), QList<QByteArray> { "file:///media/Edit/Dossier%20%E9" });

    QDBusConnection service = bus.connect(QStringLiteral("reveal-service"));
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    revealInFileManager(item, client, [&](const QString&) { failed = true; });
    EXPECT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList { QStringLiteral("file:///media/Edit/Dossier%20%E9/Caf%E9.fcpbundle") });
    // Answered: nothing more opens, and nothing failed.
    QTest::qWait(100);
    EXPECT_EQ(opener.opened().size(), 1);
    EXPECT_FALSE(failed);
}

// On a desktop where nothing shows a folder (no file manager on the bus, and
// no opener or an opener with nothing to run), showing an item and opening
// one say why they could not, naming the item.
TEST(FileManager, SaysWhyNothingCouldShowTheItem)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Clients"));
    const QString library = folder + QStringLiteral("/Wedding.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(library));
    const bool xdgOpen = !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    struct Case {
        DesktopWithoutFileManager::Opener opener;
        const char* why;
    };
    for (const Case& c : { Case { DesktopWithoutFileManager::Opener::None, "xdg-open, is not installed" },
                           Case { DesktopWithoutFileManager::Opener::XdgOpenWithNothingToRun, "no application on this desktop opens it" } }) {
        SCOPED_TRACE(c.why);
        if (c.opener == DesktopWithoutFileManager::Opener::XdgOpenWithNothingToRun && !xdgOpen) {
            ADD_FAILURE() << "xdg-open is not installed: scripts/setup installs it";
            continue;
        }
        DesktopWithoutFileManager desktop(c.opener);
        ASSERT_TRUE(desktop.busRunning());
        PrivateBus bus;
        QDBusConnection client = bus.connect(QStringLiteral("no-file-manager"));
        std::optional<QString> shown, opened;
        revealInFileManager(library, client, [&](const QString& error) { shown = error; });
        openWithDefaultApplication(library, [&](const QString& error) { opened = error; });
        ASSERT_TRUE(test::waitUntil([&] { return shown && opened; }));
        EXPECT_TRUE(shown->startsWith(QStringLiteral("Cannot show %1: no file manager answers").arg(library)))
            << shown->toStdString();
        EXPECT_TRUE(shown->contains(QLatin1String(c.why))) << shown->toStdString();
        EXPECT_TRUE(opened->startsWith(QStringLiteral("Cannot open %1").arg(library))) << opened->toStdString();
        EXPECT_TRUE(opened->contains(QLatin1String(c.why))) << opened->toStdString();
    }
}

} // namespace
} // namespace qy::platform

#include "file_manager_test.moc"
