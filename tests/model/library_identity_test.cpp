/*
 * Tests what a LibraryInstance reads from its bundle and how it reacts when the bundle is renamed,
 * locked, trashed or gone. Each test first lays out a bundle in a temporary folder, then creates
 * the library, which reads the disk during creation, and compares its getters and the recorded
 * notifications with the expected state. LibraryIdentityTest holds the shared folder and fake
 * volume. Three classes derived from it run tables of cases for renaming, lock files and settings.
 * Where a recorder is made before the library, notices sent during creation count too; where it is
 * made after, only later ones do.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "platform/property_list.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using test::NotificationRecorder;

// Gives the address under which the recorder looks up a library's notifications. The recorder
// compares plain addresses, and a base class part can have a different address from the whole
// object, so the conversion to RootItem has to come before the one to void.
const void* sender(const std::shared_ptr<LibraryInstance>& library)
{
    return static_cast<const RootItem*>(library.get());
}

// Provides the folder and the online volume but no bundle: each test builds its own, since its
// place and content are what is being tested.
class LibraryIdentityTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
    }

    // Passes the path below the mount point, such as "/Edit/A.fcpbundle" for a bundle in
    // "<dir>/Edit". The library is not registered with the volume here. Marker and settings files
    // have to be written before the call if creation is to see them.
    std::shared_ptr<LibraryInstance> makeLibrary(const LibraryFixture& fixture)
    {
        return LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
};

TEST_F(LibraryIdentityTest, ReadsNamePlaceAndSettingsFromTheBundle)
{
    // The name contains a dot on purpose: only the last suffix may be dropped, so
    // "Big.Wedding.fcpbundle" must show as "Big.Wedding" and not as "Big".
    LibraryFixture fixture(m_dir.path() + QStringLiteral("/Edit/Projects"), QStringLiteral("Big.Wedding"),
                           QStringLiteral("LIB-1"));
    fixture.addKwenMarker();
    const auto library = makeLibrary(fixture);

    EXPECT_EQ(library->pathFromMountPoint(), QStringLiteral("/Edit/Projects/Big.Wedding.fcpbundle"));
    EXPECT_EQ(library->fullPath(), fixture.path());
    EXPECT_EQ(library->displayName(), QStringLiteral("Big.Wedding"));
    EXPECT_EQ(library->infoText(), QStringLiteral("Disk/Edit/Projects"));
    EXPECT_EQ(library->libraryID(), QStringLiteral("LIB-1"));
    EXPECT_FALSE(library->hasExternalCache());
    EXPECT_TRUE(library->isKWENLibrary());
    EXPECT_FALSE(library->isOpenInFCP());
    EXPECT_FALSE(library->missing());
    EXPECT_FALSE(library->isDeleted());
    EXPECT_TRUE(library->dateCreated().isValid());
    EXPECT_NE(library->fileSystemFileNumber(), 0u);
    // 36 characters are the 32 hexadecimal digits and 4 hyphens of a UUID written without braces.
    EXPECT_EQ(library->uuid().size(), 36);
    EXPECT_EQ(library->description(), QStringLiteral("<Library: Big.Wedding, %1>").arg(fixture.path()));
}

TEST_F(LibraryIdentityTest, OnTheStartupDiskThePathStaysAbsolute)
{
    // With "/" as mount point there is no prefix to cut off, so the path from the mount point and
    // the full path are the same string. makeLibrary is not used, as it would remove the temporary
    // folder's path.
    auto startup = std::make_shared<FakeVolume>(QStringLiteral("/"), QStringLiteral("Computer"));
    LibraryFixture fixture(m_dir.path() + QStringLiteral("/Movies"), QStringLiteral("A"));
    const auto library = LibraryInstance::create(fixture.path(), startup);
    EXPECT_EQ(library->pathFromMountPoint(), fixture.path());
    EXPECT_EQ(library->fullPath(), fixture.path());
    // No separator is added between the two parts, because the folder path already begins with a
    // slash.
    EXPECT_EQ(library->infoText(), QStringLiteral("Computer") + QFileInfo(fixture.path()).path());
}

// Calls setupFromPath in three situations. Only the last one, an absent path on an online volume,
// may delete the library; the other two leave the question open.
TEST_F(LibraryIdentityTest, ABundleConfirmedGoneLeavesTheCatalogueOthersStay)
{
    LibraryFixture fixture(m_dir.path() + QStringLiteral("/Edit"), QStringLiteral("A"));
    const auto library = makeLibrary(fixture);
    NotificationRecorder recorder;

    // An error other than "absent" (here a folder replaced by a file) is not taken for gone.
    ASSERT_TRUE(QDir(m_dir.path() + QStringLiteral("/Edit")).removeRecursively());
    // With a plain file in place of the parent folder, looking up the bundle fails with "not a
    // directory" and not with "no such file".
    FixtureFiles::writeFile(m_dir.path() + QStringLiteral("/Edit"), "not a folder");
    library->setupFromPath();
    EXPECT_FALSE(library->isDeleted());

    // Absent while the volume is offline: not known to be gone.
    ASSERT_TRUE(QFile::remove(m_dir.path() + QStringLiteral("/Edit")));
    m_volume->setOnline(false);
    library->setupFromPath();
    EXPECT_FALSE(library->isDeleted());
    // Counted without a sender, so a removal notice from any item would show up here.
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved), 0);

    m_volume->setOnline(true);
    library->setupFromPath();
    EXPECT_TRUE(library->isDeleted());
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved, sender(library)), 1);
}

// On Linux desktops the user's trash is the folder "Trash/files" below XDG_DATA_HOME. Pointing the
// variable into the temporary folder makes the bundle lie in the trash without touching the real
// one.
TEST_F(LibraryIdentityTest, ABundleInTheTrashIsDeleted)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/share")));
    LibraryFixture fixture(m_dir.path() + QStringLiteral("/share/Trash/files"), QStringLiteral("A"));
    // Made before the library, because the removal is announced while the library is being
    // created.
    NotificationRecorder recorder;
    const auto library = makeLibrary(fixture);
    // The variable belongs to the whole process, so it is put back as soon as creation has looked
    // at it, before any check can fail.
    qputenv("XDG_DATA_HOME", savedDataHome);
    EXPECT_TRUE(library->isDeleted());
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved, sender(library)), 1);
}

// The path never existed, so there is no bundle that could have gone. The item stays as missing
// with size 0, whereas a known bundle that setupFromPath finds absent is deleted.
TEST_F(LibraryIdentityTest, AMissingBundleIsMissingNotDeleted)
{
    auto library = LibraryInstance::create(QStringLiteral("/Edit/Gone.fcpbundle"), m_volume);
    EXPECT_TRUE(library->missing());
    EXPECT_TRUE(library->missingState());
    EXPECT_FALSE(library->isDeleted());
    EXPECT_EQ(library->totalSize(), 0u);
}

TEST_F(LibraryIdentityTest, ABundleThatIsGoneTakesItsEventsWithIt)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    fixture.addEvent(QStringLiteral("Day 2"));
    const auto library = makeLibrary(fixture);
    ASSERT_EQ(library->events().size(), 2u);
    for (const auto& event : library->events()) {
        // The sizes are fetched as a copy, changed and set again as a whole. The two different
        // values make it visible below which of them survives.
        EventSizes sizes = event->sizes();
        sizes.originals = 100;
        sizes.renderMedia = 50;
        event->setSizes(sizes);
    }
    ASSERT_TRUE(QDir(fixture.path()).removeRecursively());

    // The volume has been online all along; the refresh alone has to notice the absent bundle. It
    // marks the library as missing, and its events with it.
    library->reactToOnlineStatus();
    EXPECT_TRUE(library->missing());
    for (const auto& event : library->events()) {
        EXPECT_TRUE(event->missing()) << event->displayName().toStdString();
        // Of the 100 bytes of originals and 50 of render media set above, just the 100 remain. The
        // other sizes are expected to be 0.
        EXPECT_EQ(event->sizes(), (EventSizes { 0, 100, 0, 0, 0, 0, 0, 0 }));
        // A missing event still reports where it would be, built from the library's path and its
        // own relative one.
        EXPECT_EQ(event->fullPath(), fixture.path() + QStringLiteral("/") + event->pathFromLibrary());
    }
}

struct RenameCase {
    const char* name;
    // A std::string and not a character pointer, so that a name can carry a NUL in the middle.
    std::string newName;
    // Whether renameBundle reports success, which is not the same as whether the bundle moves:
    // renaming to the present name succeeds and changes nothing.
    bool ok;
    const char* bundleAfter; // the bundle's name on disk afterwards
};

class LibraryRenameTest : public LibraryIdentityTest, public testing::WithParamInterface<RenameCase> { };

TEST_P(LibraryRenameTest, RenamesTheBundleWithoutReplacingAnything)
{
    const RenameCase& c = GetParam();
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    // Has an identifier of its own, so that the settings read at the end would reveal a bundle
    // that had been overwritten by the rename.
    LibraryFixture other(m_dir.path(), QStringLiteral("Taken"), QStringLiteral("OTHER"));
    const auto library = makeLibrary(fixture);
    NotificationRecorder recorder;

    const Status status = library->renameBundle(QString::fromStdString(c.newName));
    EXPECT_EQ(status.ok(), c.ok) << c.name;
    // Every later check uses this one path: the folder on disk, the library's own paths and name,
    // and the path of its event have to agree after success and after refusal.
    const QString expected = m_dir.path() + QStringLiteral("/") + QString::fromUtf8(c.bundleAfter);
    EXPECT_TRUE(QFileInfo(expected).isDir()) << c.name;
    EXPECT_EQ(library->fullPath(), expected) << c.name;
    EXPECT_EQ(library->displayName(), QFileInfo(expected).completeBaseName()) << c.name;
    EXPECT_EQ(library->pathFromMountPoint(), QStringLiteral("/") + QString::fromUtf8(c.bundleAfter)) << c.name;
    ASSERT_EQ(library->events().size(), 1u);
    EXPECT_EQ(library->events().front()->fullPath(), expected + QStringLiteral("/Day 1")) << c.name;
    EXPECT_FALSE(library->events().front()->isDeleted()) << c.name;
    // The other library is untouched.
    const auto settings = platform::readPropertyList(other.path() + QStringLiteral("/Settings.plist"));
    ASSERT_TRUE(settings) << c.name;
    EXPECT_EQ(settings->toMap().value(QStringLiteral("libraryID")).toString(), QStringLiteral("OTHER")) << c.name;
    // Taken from the name on disk and not from the status. For "same name" the status is good but
    // nothing moved, so no change notice is expected.
    const bool moved = QString::fromUtf8(c.bundleAfter) != QStringLiteral("A.fcpbundle");
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, sender(library)), moved ? 1 : 0) << c.name;
}

// A given extension is not doubled, and a refused name leaves "A.fcpbundle" in place. The NUL case
// passes the length 3 explicitly: built from the literal alone, the string would end at the NUL
// and become "A", which is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryRenameTest,
    testing::Values(RenameCase {"plain", "Wedding", true, "Wedding.fcpbundle"},
                    RenameCase {"extension given", "Wedding.fcpbundle", true, "Wedding.fcpbundle"},
                    RenameCase {"same name", "A", true, "A.fcpbundle"},
                    RenameCase {"existing target", "Taken", false, "A.fcpbundle"},
                    RenameCase {"slash", "../Escape", false, "A.fcpbundle"},
                    RenameCase {"dot", ".", false, "A.fcpbundle"},
                    RenameCase {"dot dot", "..", false, "A.fcpbundle"},
                    RenameCase {"empty", "", false, "A.fcpbundle"},
                    RenameCase {"NUL inside", std::string("A\0B", 3), false, "A.fcpbundle"}));

// The open-state rule, with lock files that name this computer ("studio-mac"
// stands for its name): how a lock that names another Mac reads depends on
// the disk it is on (LibraryOpenOnDisksTest).
QString naming(const char* text)
{
    // The host name is known only at run time, so the tables hold a placeholder. Text without it,
    // such as "EDITOR", comes back unchanged.
    return QString::fromUtf8(text).replace(QStringLiteral("studio-mac"), QSysInfo::machineHostName());
}

// The states a ".lock" file can be in: absent, present and free, locked through another
// descriptor, or impossible to open for writing.
enum Lock { NoLock, Lockable, Held, Unopenable };
struct OpenCase {
    const char* name;
    Lock lock;
    bool sync;
    const char* lockInfoUser; // ".lock-info" property list when set
    const char* lockInfoText; // ".lockinfo" text when set
    bool cacheBundle;
    bool open;
    // Compared only in rows that expect the library to be open, as is openOn; the closed rows
    // leave both empty.
    const char* openBy;
    const char* openOn;
};

class LibraryOpenStateTest : public LibraryIdentityTest, public testing::WithParamInterface<OpenCase> { };

// Sets up the lock files before the library exists, so the first reading happens during creation.
// After that it checks a repeated reading and, for a held lock, the reading after release.
TEST_P(LibraryOpenStateTest, FollowsTheLockFiles)
{
    const OpenCase& c = GetParam();
    const QString parent = m_dir.path() + QStringLiteral("/Edit");
    QString bundle;
    if (c.cacheBundle) {
        // A cache bundle is a bare folder with another extension. Its row holds the lock and names
        // a user, yet has to read as closed.
        bundle = parent + QStringLiteral("/A.fcpcache");
        FixtureFiles::makeFolder(bundle);
    } else {
        bundle = LibraryFixture(parent, QStringLiteral("A")).path();
    }
    // Stays -1 unless the row holds the lock, which is how the end of the test knows whether there
    // is something to release.
    int holder = -1;
    if (c.lock == Lockable || c.lock == Held)
        FixtureFiles::writeFile(bundle + QStringLiteral("/.lock"), QByteArray());
    if (c.lock == Unopenable)
        FixtureFiles::makeFolder(bundle + QStringLiteral("/.lock")); // cannot be opened for writing
    if (c.lock == Held) {
        // A flock lock belongs to the opened file, not to the process. A second open of the same
        // file in this process therefore meets a conflict, just as if another program held the
        // lock.
        holder = open(QFile::encodeName(bundle + QStringLiteral("/.lock")).constData(), O_RDWR | O_CLOEXEC);
        // LOCK_NB makes a failure to get the lock show at once, where a blocking call could hang
        // the test.
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    if (c.sync)
        FixtureFiles::writeFile(bundle + QStringLiteral("/__Sync__"), QByteArray());
    if (c.lockInfoUser) {
        FixtureFiles::writePlist(bundle + QStringLiteral("/.lock-info"),
                                 QVariantMap {{QStringLiteral("user"), QString::fromUtf8(c.lockInfoUser)},
                                              {QStringLiteral("hostname"), naming("studio-mac")},
                                              {QStringLiteral("FFFileLockIdentifier"), QByteArray("id")}});
    }
    if (c.lockInfoText)
        FixtureFiles::writeFile(bundle + QStringLiteral("/.lockinfo"), naming(c.lockInfoText).toUtf8());

    // Made before the library, because a library found open announces that during creation. A
    // closed one announces nothing, hence 1 or 0 below.
    NotificationRecorder recorder;
    const auto library = LibraryInstance::create(bundle.mid(m_dir.path().size()), m_volume);
    EXPECT_EQ(library->isOpenInFCP(), c.open) << c.name;
    EXPECT_EQ(library->openState(), c.open) << c.name;
    if (c.open) {
        EXPECT_EQ(library->openBy(), QString::fromUtf8(c.openBy)) << c.name;
        EXPECT_EQ(library->openOn(), naming(c.openOn)) << c.name;
    }
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, sender(library)), c.open ? 1 : 0) << c.name;

    // Nothing changed: no further change notification.
    library->checkIfOpenInFCP();
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, sender(library)), c.open ? 1 : 0) << c.name;

    if (holder >= 0) {
        // Closing the only descriptor releases the lock but leaves the file, so the row now reads
        // as a free lock. "Held by another, synced" turns from open to closed, the same result as
        // "lockable and synced".
        close(holder);
        library->checkIfOpenInFCP();
        EXPECT_EQ(library->isOpenInFCP(), !c.sync && c.open) << c.name;
    }
}

// Without lock information no row is open, whatever the lock. A sync file closes a free lock but
// not a held one. In the text form only the first line counts: it is split at the comma, trimmed
// and the user capitalised, so "editor one, studio-mac " gives "Editor One" and the host. The user
// from the property list is taken as written.
INSTANTIATE_TEST_SUITE_P(
    Matrix, LibraryOpenStateTest,
    testing::Values(OpenCase {"no lock file", NoLock, false, "editor", nullptr, false, false, "", ""},
                    OpenCase {"lockable and synced", Lockable, true, "editor", nullptr, false, false, "", ""},
                    OpenCase {"lockable, lock-info plist", Lockable, false, "editor", nullptr, false, true, "editor", "studio-mac"},
                    OpenCase {"lockable, lockinfo text", Lockable, false, nullptr, "editor one, studio-mac \nsecond line", false, true, "Editor One", "studio-mac"},
                    OpenCase {"lockinfo without comma", Lockable, false, nullptr, "EDITOR", false, true, "Editor", ""},
                    OpenCase {"lockable, no lock info", Lockable, false, nullptr, nullptr, false, false, "", ""},
                    OpenCase {"held by another, synced", Held, true, "editor", nullptr, false, true, "editor", "studio-mac"},
                    OpenCase {"held, no lock info", Held, false, nullptr, nullptr, false, false, "", ""},
                    OpenCase {"lock file cannot be opened", Unopenable, false, "editor", nullptr, false, true, "editor", "studio-mac"},
                    OpenCase {"unopenable, no lock info", Unopenable, false, nullptr, nullptr, false, false, "", ""},
                    OpenCase {"cache bundle", Held, false, "editor", nullptr, true, false, "", ""}));

// "Settings.plist" read through a resolver of the bookmark data.
struct SettingsCase {
    const char* name;
    bool writeSettings;
    bool cacheFolderName;
    const char* cacheLocation; // "" absent, "?" unresolvable, else a folder below the temp dir
    bool makeCacheFolder;
    bool hadExternalCache; // the value before the read
    bool hasExternalCache;
    // Whether a cache path is expected; if not, cacheFilePath has to be empty.
    bool cacheFilePath;
};

// Adds a resolver that turns test bookmarks back into paths, so that settings can point to folders
// without real bookmark data. It is installed before a library is made, since creation already
// reads the settings.
class LibrarySettingsTest : public LibraryIdentityTest, public testing::WithParamInterface<SettingsCase> {
protected:
    void SetUp() override
    {
        LibraryIdentityTest::SetUp();
        LibraryInstance::setBookmarkResolver([](const QByteArray& data) -> std::optional<QString> {
            if (!data.startsWith("bookmark:"))
                return std::nullopt;
            // Skips the 9 characters of "bookmark:", so "bookmark:/x/Media" gives "/x/Media".
            // Other data, such as "unresolvable", yields no path.
            return QString::fromUtf8(data.mid(9));
        });
    }
    // The resolver is static, so it is removed again to keep it out of later tests.
    void TearDown() override { LibraryInstance::setBookmarkResolver({}); }

    // The inverse of the resolver above: both have to use the same prefix.
    static QByteArray bookmark(const QString& path) { return "bookmark:" + path.toUtf8(); }
};

TEST_P(LibrarySettingsTest, GivesIdentifierCacheAndMediaLocations)
{
    const SettingsCase& c = GetParam();
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    const auto library = makeLibrary(fixture);
    // The flag cannot be set directly, so a first reading raises it: a cache folder name with a
    // location that cannot be resolved is enough. The reading under test then starts with the flag
    // on.
    if (c.hadExternalCache) {
        fixture.writeSettings({{QStringLiteral("cacheFolderName"), QStringLiteral("A.fcpcache")},
                               {QStringLiteral("cacheLocation"), QByteArray("?")}});
        library->analyseSettingsPlist(false);
        ASSERT_TRUE(library->hasExternalCache());
    }

    QVariantMap settings {{QStringLiteral("libraryID"), QStringLiteral("LIB-2")}};
    const QString cacheFolder = m_dir.path() + QStringLiteral("/") + QString::fromUtf8(c.cacheLocation);
    if (c.cacheFolderName)
        settings.insert(QStringLiteral("cacheFolderName"), QStringLiteral("A.fcpcache"));
    // Wrapped in QByteArray because comparing two character pointers would compare addresses, not
    // text. The branch after it tests the first character, which is zero for "", so an absent
    // location writes no key at all.
    if (QByteArray(c.cacheLocation) == "?")
        settings.insert(QStringLiteral("cacheLocation"), QByteArray("unresolvable"));
    else if (*c.cacheLocation)
        settings.insert(QStringLiteral("cacheLocation"), bookmark(cacheFolder));
    if (c.makeCacheFolder)
        FixtureFiles::makeFolder(cacheFolder + QStringLiteral("/A.fcpcache"));
    // The fixture writes a settings file of its own, so the rows without one have to remove it.
    if (c.writeSettings)
        fixture.writeSettings(settings);
    else
        fixture.removeSettings();

    library->analyseSettingsPlist(false);
    // The identifier does not survive a missing file: the one read at creation has to be empty
    // afterwards, although the cache flag is kept in the same situation.
    EXPECT_EQ(library->libraryID(), c.writeSettings ? QStringLiteral("LIB-2") : QString()) << c.name;
    EXPECT_EQ(library->hasExternalCache(), c.hasExternalCache) << c.name;
    EXPECT_EQ(library->cacheFilePath(), c.cacheFilePath ? cacheFolder + QStringLiteral("/A.fcpcache") : QString())
        << c.name;
}

// The flag is left as it was when the file is absent or when a folder name comes without a
// location. It is cleared when there is no folder name, and set when both are given, even if the
// location cannot be resolved. A path comes out only when the folder really exists.
INSTANTIATE_TEST_SUITE_P(
    Matrix, LibrarySettingsTest,
    testing::Values(SettingsCase {"no settings file", false, false, "", false, false, false, false},
                    SettingsCase {"no settings file keeps the cache flag", false, false, "", false, true, true, false},
                    SettingsCase {"identifier only", true, false, "", false, true, false, false},
                    SettingsCase {"cache found", true, true, "Caches", true, false, true, true},
                    SettingsCase {"cache folder absent", true, true, "Caches", false, false, true, false},
                    SettingsCase {"cache location unresolvable", true, true, "?", false, false, true, false},
                    SettingsCase {"name without location keeps the flag", true, true, "", false, true, true, false},
                    SettingsCase {"name without location, flag off", true, true, "", false, false, false, false}));

TEST_F(LibrarySettingsTest, MediaFolderItemIsMadeOnlyWhenAsked)
{
    std::vector<QString> made;
    // Records each request in place of making an item. It refers to the local vector, so it must
    // not stay installed after the test; the fixture's TearDown resets only the resolver.
    LibraryInstance::setMediaFolderFactory(
        [&made](const QString& path, const std::shared_ptr<LibraryInstance>&) { made.push_back(path); });
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    const QString media = m_dir.path() + QStringLiteral("/Media");
    fixture.writeSettings({{QStringLiteral("libraryID"), QStringLiteral("X")},
                           {QStringLiteral("mediaLocation"), bookmark(media)}});
    const auto library = makeLibrary(fixture); // creation asks for the item
    EXPECT_EQ(library->mediaFolderPath(), media);
    library->analyseSettingsPlist(false);
    library->analyseSettingsPlist(true);
    LibraryInstance::setMediaFolderFactory({});
    // Three readings give two requests: creation and the call with true each ask once, the call
    // with false does not, although the path itself is already known.
    EXPECT_EQ(made, (std::vector<QString> {media, media}));
}

TEST_F(LibrarySettingsTest, AMalformedSettingsFileGivesNothing)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    // Replaces the fixture's valid file with XML that breaks off inside a key.
    FixtureFiles::writeFile(fixture.path() + QStringLiteral("/Settings.plist"), "<?xml version=\"1.0\"?><plist><dict><key>");
    const auto library = makeLibrary(fixture);
    // Asks for a null string, which is stricter than an empty one: the broken file must not lead
    // to any identifier being set. Creation still succeeds and the library stays in place.
    EXPECT_TRUE(library->libraryID().isNull());
    EXPECT_FALSE(library->isDeleted());
}

} // namespace
} // namespace qy
