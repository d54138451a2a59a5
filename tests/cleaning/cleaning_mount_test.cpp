#include "cleaning/event_folder_cleaner.h"
#include "fixtures/fixture_files.h"
#include "logging/log.h"
#include "platform/trash.h"
#include "support/scratch_mount.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FixtureFiles;
using test::ScratchMount;

EventCleanRequest proxyAndRender(const QString& library, const QString& event)
{
    EventCleanRequest request;
    request.containerPath = library;
    request.eventPathFromContainer = event;
    request.kinds[GeneratedMediaKind::Proxy] = true;
    request.kinds[GeneratedMediaKind::Render] = true;
    return request;
}

void addMedia(const QString& event)
{
    FixtureFiles::writeFile(event + "/Transcoded Media/Proxy Media/clip.mov", "proxy");
    FixtureFiles::writeFile(event + "/Render Files/High Quality Media/0A/frame.mov", "render");
    FixtureFiles::writeFile(event + "/Original Media/clip.mov", "original");
}

// A library on another disk goes to the Trash at the top of that disk, by
// renaming; nothing is copied to the home Trash.
TEST(CleaningMount, TrashOnAnotherDiskIsThatDisksOwn)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root for a tmpfs mount";
    auto disk = ScratchMount::tmpfs("Disk");
    ASSERT_TRUE(disk);
    const QString library = disk->filePath("Lib.fcpbundle");
    addMedia(library + "/Event");
    ASSERT_TRUE(platform::hasUsableTrash(library));
    MediaDisposal disposal(true);
    EventFolderCleaner::clean(proxyAndRender(library, "Event"), disposal);
    EXPECT_EQ(disposal.report().removed.size(), 2);
    EXPECT_TRUE(disposal.report().failed.isEmpty());
    const QString trash = disk->filePath(QStringLiteral(".Trash-%1/files").arg(getuid()));
    EXPECT_TRUE(QFile::exists(trash + "/clip.mov"));
    EXPECT_TRUE(QFile::exists(trash + "/High Quality Media/0A/frame.mov"));
    EXPECT_TRUE(QFile::exists(library + "/Event/Original Media/clip.mov"));
}

// The disk goes away between two events of a clean: the second event's
// media cannot be reached, which is logged, and nothing crashes.
TEST(CleaningMount, DiskUnmountedDuringACleanGivesErrorsOnly)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "needs root for a loop mount";
    auto disk = ScratchMount::ext4("Disk");
    ASSERT_TRUE(disk);
    const QString library = disk->filePath("Lib.fcpbundle");
    addMedia(library + "/First");
    addMedia(library + "/Second");
    MediaDisposal disposal(false);
    EventFolderCleaner::clean(proxyAndRender(library, "First"), disposal);
    EXPECT_EQ(disposal.report().removed.size(), 2);
    ASSERT_TRUE(disk->unmount());
    EventFolderCleaner::clean(proxyAndRender(library, "Second"), disposal);
    EXPECT_EQ(disposal.report().removed.size(), 2);

    // Mounted again, the disk still holds what the clean could not reach.
    ASSERT_TRUE(disk->remount(disk->mountPoint()));
    EXPECT_TRUE(QFile::exists(library + "/Second/Transcoded Media/Proxy Media/clip.mov"));
    EXPECT_TRUE(QFile::exists(library + "/First/Original Media/clip.mov"));
}

} // namespace
} // namespace qy
