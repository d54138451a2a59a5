// A catalogue at rest does no work for what did not change: a look at a
// library whose bundle is as it was tells no one (no row is filled again, no
// rebuild or save is asked for), and the save at quit then writes nothing.
// What does change is still seen, told and saved. The disk is a tmpfs.

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/scratch_mount.h"
#include "support/unwatched_looks.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

const QString kLibrary = QStringLiteral("/Clients/Harbour.fcpbundle");
const QString kTitle = QStringLiteral("/Motion Templates.localized/Titles.localized/Harbour/Harbour.moti");

// The catalogue file as it is on the disk: a write replaces it.
struct FileStamp {
    ino_t inode = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// How a library is looked at by the refresh every minute.
enum class Look {
    Watched, // its tree watched whole: only what the watches leave out
    Whole, // left unwatched by the watch budget: the whole bundle
};

std::string lookName(const ::testing::TestParamInfo<Look>& info)
{
    return info.param == Look::Watched ? "Watched" : "Unwatched";
}

class UnchangedBundleTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the disk is a tmpfs, which needs root";
        if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        Catalogue::registerArchiveClasses();
        disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
        ASSERT_TRUE(disk);
        const QString clients = disk->filePath(QStringLiteral("Clients"));
        QDir().mkpath(clients);
        LibraryFixture library(clients, QStringLiteral("Harbour"));
        auto event = library.addEvent(QStringLiteral("Lighthouse"));
        event.addRenderFile(100'000);
        event.addOptimizedMedia(QStringLiteral("A001.mov"), 300'000);
        event.addOriginalMedia(QStringLiteral("B001.mov"), 400'000);
        // A file of the bundle's own, below the folders the watches reach.
        const QString title = library.path() + kTitle;
        QDir().mkpath(QFileInfo(title).path());
        QFile file(title);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 't')) == 3000);
        file.close();
        // Open in Final Cut Pro on this computer.
        LibraryFixture::lockBundle(library.path(), QStringLiteral("Editor"), QSysInfo::machineHostName());

        catalogue = Catalogue::create(data.path());
        VolumeInstance::setDiscoveryCoverage([weak = std::weak_ptr<Catalogue>(catalogue)](const QString& mountPoint) {
            const auto self = weak.lock();
            return self && self->searchCovers(mountPoint);
        });
        catalogue->observeVolumes();
        catalogue->setSearchScope([crawled = disk->mountPoint()](const QString& mountPoint) { return mountPoint == crawled; });
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
        ASSERT_TRUE(waitUntil([&] {
            return this->library() && this->library()->size(GeneratedMediaKind::HQ) == 300'000
                && this->library()->lastScan().isValid() && volume()->watchesWhole(this->library()->fullPath());
        }));
        // The first look compares everything; what it finds is saved.
        look();
        ASSERT_TRUE(this->library()->isOpenInFCP());
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());

        auto& center = platform::NotificationCenter::defaultCenter();
        for (const QString& name : {ModelNotifications::RootItemUpdated, ModelNotifications::RootItemUpdatedSizes,
                 ModelNotifications::RootItemChanged, ModelNotifications::RootItemAdded,
                 ModelNotifications::RootItemRemoved}) {
            observers.push_back(center.addObserver(name, nullptr, &context, [this](const platform::Notification&) { ++told; }));
        }
    }

    void TearDown() override
    {
        for (const auto& token : observers)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        if (catalogue) {
            catalogue->stopSearch();
            for (const auto& volume : catalogue->volumes()) {
                if (volume->diskOpQueue())
                    volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
            }
        }
        catalogue.reset();
        VolumeInstance::setDiscoveryCoverage({});
    }

    std::shared_ptr<LibraryInstance> library() const
    {
        for (const auto& volume : catalogue->volumes()) {
            if (auto item = volume->rootItemWithPath(kLibrary))
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    }

    std::shared_ptr<VolumeInstance> volume() const
    {
        const auto found = library();
        return found ? std::dynamic_pointer_cast<VolumeInstance>(found->volume()) : nullptr;
    }

    // The refresh's look at the library, until it has run and what it told
    // has reached the main thread.
    void look()
    {
        const auto disk = volume();
        if (GetParam() == Look::Watched)
            ASSERT_TRUE(test::lookAtEveryItem(*disk));
        else
            library()->refreshUnwatched(0);
        disk->diskOpQueue()->waitUntilAllOperationsAreFinished();
        // Work it handed on (a comment read again) ends too.
        ASSERT_TRUE(platform::waitForBackgroundWork(std::chrono::steady_clock::now() + std::chrono::milliseconds(test::DeadlineMs)));
        // Posted before the look ended: on the main thread's queue by now.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir data;
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<Catalogue> catalogue;
    QObject context;
    std::vector<platform::ObserverToken> observers;
    int told = 0;
};

TEST_P(UnchangedBundleTest, ALookAtAnUnchangedLibraryTellsNothingAndTheQuitWritesNothing)
{
    const QString file = catalogue->savedLibrariesLocation();
    const FileStamp saved = stampOf(file);
    const int saves = catalogue->savesWritten();
    const uint64_t total = library()->totalSize();
    for (int round = 0; round < 2; ++round)
        look();
    EXPECT_EQ(told, 0) << "notifications of a library that did not change";
    EXPECT_EQ(library()->totalSize(), total);
    EXPECT_TRUE(library()->isOpenInFCP());
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    EXPECT_EQ(catalogue->savesWritten(), saves);
    EXPECT_TRUE(stampOf(file) == saved) << "the catalogue file was written again";

    // A file of the bundle's own grown where no watch reaches, and the
    // library closed: both are seen at the next look, told, and saved.
    QFile title(library()->fullPath() + kTitle);
    ASSERT_TRUE(title.open(QIODevice::Append) && title.write(QByteArray(5000, 't')) == 5000);
    title.close();
    // The lock's files leave with the lock.
    const uint64_t lockFiles = uint64_t(QFileInfo(library()->fullPath() + QStringLiteral("/.lock")).size()
        + QFileInfo(library()->fullPath() + QStringLiteral("/.lock-info")).size());
    LibraryFixture::unlockBundle(library()->fullPath());
    look();
    const uint64_t onDisk = total + 5000 - lockFiles;
    EXPECT_TRUE(waitUntil([&] { return library()->totalSize() == onDisk && !library()->isOpenInFCP(); }))
        << library()->totalSize() << " shown, " << onDisk << " on the disk";
    EXPECT_GT(told, 0);
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    EXPECT_EQ(catalogue->savesWritten(), saves + 1);
    EXPECT_FALSE(stampOf(file) == saved);
}

INSTANTIATE_TEST_SUITE_P(Looks, UnchangedBundleTest, ::testing::Values(Look::Watched, Look::Whole), lookName);

} // namespace
} // namespace qy
