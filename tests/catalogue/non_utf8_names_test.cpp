/*
 * Follows one library with undecodable names through discovery, measuring, saving, loading,
 * copying and cleaning on a real ext4 disk. Paths travel as strings made by pathString and are
 * turned back with pathBytes, and the checks compare bytes, so a lossy conversion at one step
 * shows up there. The steps build on each other: the second catalogue loads what the first saved,
 * and the copy is made before the cleaning takes the proxy file out of the library.
 */
#include "catalogue/catalogue.h"

#include "catalogue/metadata_query.h"
#include "cleaning/event_folder_cleaner.h"
#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/file_copier.h"
#include "platform/path_bytes.h"
#include "platform/safe_read.h"
#include "support/event_loop.h"
#include "support/raw_names.h"
#include "support/scratch_mount.h"
#include "volumes/volume_instance.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qy {
namespace {

using platform::pathBytes;
using platform::pathString;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// Names as a disk from another system may hold them: bytes that are not UTF-8.
const QByteArray kFolder = "Projets \xe9t\xe9";   // Latin-1
// The bytes 0xff and 0xfe occur nowhere in valid UTF-8. A hex escape runs on while hex digits
// follow, so mind the next character when changing these names: here the dot ends it.
const QByteArray kLibrary = "Client \xff\xfe.fcpbundle";
const QByteArray kEvent = "Jour \xff";
const QByteArray kOptimized = "plan \xfe.mov";
const QByteArray kProxy = "proxy \xc3.mov";      // a cut UTF-8 sequence

using test::existsAsBytes;
using test::renameToBytes;

// Gives the last library found on the catalogue's volumes, or null while there is none. Root items
// of other types fail the cast and are passed over.
std::shared_ptr<LibraryInstance> onlyLibrary(const Catalogue& catalogue)
{
    std::shared_ptr<LibraryInstance> found;
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                found = library;
        }
    }
    return found;
}

// A library whose folder, bundle, event and media names are not UTF-8 goes
// the whole road with its bytes intact: found, sized, catalogued and read
// back, copied, cleaned to the Trash and deleted.
TEST(NonUtf8Names, KeepTheirBytesFromDiscoveryToCleaning)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the catalogue is tested on real mounts, which need root";
    Catalogue::registerArchiveClasses();
    QTemporaryDir data;
    auto disk = ScratchMount::ext4("Footage", "Footage", 32);
    ASSERT_TRUE(disk);
    const QByteArray mount = pathBytes(disk->mountPoint());
    {
        const QString folder = disk->filePath(QStringLiteral("Projects"));
        QDir().mkpath(folder);
        LibraryFixture library(folder, QStringLiteral("Client"));
        auto event = library.addEvent(QStringLiteral("Day"));
        // Renamed from the inside out: media, event, bundle, folder. Renaming a parent first would
        // leave the fixture's paths to its children pointing nowhere.
        renameToBytes(event.addOptimizedMedia(QStringLiteral("clip.mov"), 100'000), kOptimized);
        renameToBytes(event.addProxyMedia(QStringLiteral("proxy.mov"), 30'000), kProxy);
        renameToBytes(event.path(), kEvent);
        renameToBytes(library.path(), kLibrary);
        renameToBytes(folder, kFolder);
    }
    const QByteArray libraryBytes = mount + '/' + kFolder + '/' + kLibrary;
    const QString libraryPath = pathString(libraryBytes);
    const QByteArray eventBytes = libraryBytes + '/' + kEvent;
    ASSERT_TRUE(existsAsBytes(eventBytes + "/Transcoded Media/High Quality Media/" + kOptimized));

    {
        auto catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
        catalogue->setSearchScope([&](const QString& mountPoint) { return mountPoint == disk->mountPoint(); });
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
        ASSERT_TRUE(waitUntil([&] { return onlyLibrary(*catalogue) != nullptr; }));
        auto library = onlyLibrary(*catalogue);
        EXPECT_EQ(pathBytes(library->fullPath()), libraryBytes);
        // The library can appear before its files are measured, so the sizes need a wait of their
        // own.
        ASSERT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::HQ) >= 100'000
                                              && library->size(GeneratedMediaKind::Proxy) >= 30'000; }));
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
        catalogue->stopSearch();
    }
    {
        // A new catalogue on the same data folder. No search is started and no queue resumed here,
        // so the library and its size have to come from what was saved.
        auto catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
        ASSERT_TRUE(catalogue->loadLibraries());
        auto library = onlyLibrary(*catalogue);
        ASSERT_TRUE(library);
        EXPECT_EQ(pathBytes(library->fullPath()), libraryBytes);
        EXPECT_EQ(library->size(GeneratedMediaKind::HQ), 100'000u);
    }

    const QByteArray copyBytes = mount + "/Copie \xff.fcpbundle";
    platform::FileCopier copier;
    const Status copied = copier.copy(libraryPath, pathString(copyBytes));
    ASSERT_TRUE(copied) << copied.error().toStdString();
    EXPECT_TRUE(existsAsBytes(copyBytes + '/' + kEvent + "/Transcoded Media/Proxy Media/" + kProxy));

    // To the Trash of the disk from the library, outright from the copy.
    for (const QByteArray& container : { libraryBytes, copyBytes }) {
        // The original goes to the Trash and the copy is deleted outright, so both ways of
        // disposal meet the same raw names.
        const bool toTrash = container == libraryBytes;
        EventCleanRequest request;
        request.containerPath = pathString(container);
        request.eventPathFromContainer = pathString(kEvent);
        request.kinds[GeneratedMediaKind::Proxy] = true;
        MediaDisposal disposal(toTrash);
        EventFolderCleaner::clean(request, disposal);
        EXPECT_EQ(disposal.report().failed, QStringList());
        // Exactly one file, the proxy, may go. This has to stop the test on failure, since first()
        // needs a list that is not empty.
        ASSERT_EQ(disposal.report().removed.size(), 1);
        EXPECT_EQ(pathBytes(disposal.report().removed.first()),
                  container + '/' + kEvent + "/Transcoded Media/Proxy Media/" + kProxy);
        EXPECT_FALSE(existsAsBytes(container + '/' + kEvent + "/Transcoded Media/Proxy Media/" + kProxy));
    }
    // The freedesktop.org Trash layout for a mounted disk: a folder at its top named after the
    // user's id, with the file under files and its record under info.
    const QByteArray trash = mount + "/.Trash-" + QByteArray::number(getuid());
    EXPECT_TRUE(existsAsBytes(trash + "/files/" + kProxy));
    const Result<QByteArray> info = platform::readRegularFile(pathString(trash + "/info/" + kProxy + ".trashinfo"), 4096);
    ASSERT_TRUE(info) << info.error().toStdString();
    // The record holds the path from the top of the disk, percent-encoded byte by byte with
    // slashes kept: the folder's name becomes Projets%20%E9t%E9.
    const QByteArray recorded = QByteArray(kFolder + '/' + kLibrary + '/' + kEvent + "/Transcoded Media/Proxy Media/" + kProxy);
    EXPECT_TRUE(info->contains("Path=" + recorded.toPercentEncoding("/") + '\n'));
}

} // namespace
} // namespace qy
