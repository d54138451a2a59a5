#include "catalogue/catalogue.h"

#include "catalogue/metadata_query.h"
#include "fixtures/hostile_bundles.h"
#include "logging/recording_logger.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/folder_watch.h"
#include "support/scratch_mount.h"
#include "support/unprivileged.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qy {
namespace {

using test::HostileBundles;
using test::kNobody;
using test::ScratchMount;
using test::waitUntil;

// A disk of bundles in which each file Quillory reads is, in turn, each
// hostile kind of file. Run by an unprivileged user, the application never
// hangs (a main thread held by a FIFO, /dev/zero or a 1 TiB file would never
// get the waits below done), opens nothing outside the bundles, writes
// nothing into them, catalogues every library, and reports the unreadable
// files in the log by path. How late the main thread runs meanwhile is
// measured by the window benchmark.
TEST(HostileBundles, AreCataloguedWithoutHangingLeakingOrWriting)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the catalogue is tested on real mounts, which need root";
    Catalogue::registerArchiveClasses();
    test::HubState hub;
    auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);

    auto disk = ScratchMount::ext4("Hostile", "Hostile", 64);
    ASSERT_TRUE(disk);
    // Beside the disk, where no crawl goes: only a followed link reaches it.
    const QString outside = disk->scratchFolder(QStringLiteral("Outside"));
    QDir().mkpath(outside);
    const QString outsideFile = outside + QStringLiteral("/Settings.plist");
    {
        QFile file(outsideFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<plist><dict/></plist>");
    }
    const QString bundles = disk->filePath(QStringLiteral("Bundles"));
    const HostileBundles hostile(bundles, outsideFile);
    const QStringList& libraries = hostile.libraries();
    const QStringList& unreadable = hostile.unreadable();
    // The volume's own marker too: the worst of the kinds, a FIFO.
    HostileBundles::makeFile(disk->filePath(QLatin1String(VolumeIdentity::MarkerFileName)), QStringLiteral("fifo"), outsideFile);
    ASSERT_FALSE(::testing::Test::HasFailure());

    QTemporaryDir data;
    ASSERT_EQ(::chown(QFile::encodeName(data.path()).constData(), kNobody, kNobody), 0);
    test::FolderWatch outsideWatch;
    outsideWatch.addTree(outside, IN_ALL_EVENTS);
    test::FolderWatch bundleWatch;
    bundleWatch.addTree(bundles, IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVE | IN_DELETE_SELF | IN_MOVE_SELF);

    test::Unprivileged nobody(disk->mountPoint());
    ASSERT_TRUE(nobody.ok());

    auto catalogue = Catalogue::create(data.path());
    catalogue->observeVolumes();
    catalogue->setSearchScope([&](const QString& mountPoint) { return mountPoint == disk->mountPoint(); });
    ASSERT_TRUE(catalogue->loadLibraries());
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    auto catalogued = [&] {
        QStringList found;
        for (const auto& volume : catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                    found << library->fullPath();
            }
        }
        return found;
    };
    // Caches are items too: wait for the libraries themselves.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QStringList found = catalogued();
            return std::all_of(libraries.begin(), libraries.end(), [&](const QString& path) {
                return found.contains(path);
            }) && !catalogue->metadataQuery()->isGathering();
        }));
    // Reported once the disk queues have read the bundles.
    EXPECT_TRUE(waitUntil([&] {
        LGLog::flushLog();
        const QString log = logger->texts().join(QLatin1Char('\n'));
        return std::all_of(unreadable.begin(), unreadable.end(), [&](const QString& path) { return log.contains(path); });
    })) << "not all reported:\n" << logger->texts().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    catalogue->stopSearch();

    QStringList found = catalogued();
    for (const QString& library : libraries)
        EXPECT_TRUE(found.contains(library)) << library.toStdString();
    const QStringList outsideEvents = outsideWatch.events();
    EXPECT_TRUE(outsideEvents.isEmpty()) << "opened outside the bundles: " << outsideEvents.join(QStringLiteral(", ")).toStdString();
    const QStringList bundleEvents = bundleWatch.events();
    EXPECT_TRUE(bundleEvents.isEmpty()) << "written into the bundles: " << bundleEvents.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(QFileInfo::exists(catalogue->savedLibrariesLocation()));
}

} // namespace
} // namespace qy
