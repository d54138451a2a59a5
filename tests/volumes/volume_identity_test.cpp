/*
 * Checks how a volume gets its identity, on ext4 and tmpfs volumes mounted for each test. An
 * identity comes from a marker file at the volume's root, from the disk's own identifier, or, when
 * neither is there, from the mount point's name. The tests place or force markers, ask
 * VolumeIdentity, then read the file back to see what was really written. Later tests cover mounts
 * that do not answer, copied disks, bind mounts, many threads asking at once, and mount points
 * whose names are not valid UTF-8.
 */
#include "volumes/volume_identity.h"

#include "platform/disk_description.h"
#include "platform/path_bytes.h"
#include "platform/safe_read.h"
#include "support/event_loop.h"
#include "support/scratch_folder.h"
#include "support/bind_mount.h"
#include "support/scratch_mount.h"
#include "support/unanswering_mount.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

namespace qy {
namespace {

using test::ScratchMount;

// Both anchors matter: an identity that carries a disk identifier after the marker does not match,
// so a match on a whole identity also shows that nothing was appended. The text is 42 characters
// long, 6 for the prefix with its slash and 36 for the UUID.
const QRegularExpression MarkerText(QStringLiteral("^QLRY2/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Each test makes its own mounts, so no marker carries over from one test to the next. The two
// helpers reach the marker file directly, without VolumeIdentity, so that its answers can be
// compared with the bytes on the disk.
class VolumeIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running at all, so the bodies can take
        // working mounts for granted.
        if (!ScratchMount::available())
            GTEST_SKIP() << "volume identities are tested on real mounts, which need root";
    }

    // Gives the file's raw bytes, or an empty array when it cannot be opened, so a missing marker
    // shows up as a wrong size and not as a crash.
    static QByteArray markerBytes(const ScratchMount& m)
    {
        QFile file(m.filePath(".QLRY-UUID"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The assertion in here returns from this helper only: the test is marked as failed but its
    // body goes on.
    static void writeMarker(const ScratchMount& m, const QString& text)
    {
        QFile file(m.filePath(".QLRY-UUID"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written as UTF-16 with a byte order mark, the form the forced marker is decoded from
        // above. The file closes when the helper returns, so the text is on the volume before
        // anyone reads it.
        file.write(QStringEncoder(QStringConverter::Utf16, QStringConverter::Flag::WriteBom).encode(text));
    }
};

TEST_F(VolumeIdentityTest, LocalDiskGetsMarkerAndDiskIdentifierAndKeepsItAcrossRemounts)
{
    auto disk = ScratchMount::ext4("Media", "Media");
    ASSERT_TRUE(disk);
    const auto description = platform::DiskDescription::forMountPoint(disk->mountPoint());
    ASSERT_TRUE(description);
    const QString diskId = VolumeIdentity::diskIdentifierFromDiskDescription(*description);
    // The disk identifier is the description's UUID in upper case, so the case the system reports
    // it in makes no difference when identities are compared.
    EXPECT_EQ(diskId, description->volumeUuid.toUpper());

    // Not forcing: the bare disk identifier, nothing written.
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(disk->filePath("Projects/A.fcpbundle")), diskId);
    EXPECT_FALSE(QFile::exists(disk->filePath(".QLRY-UUID")));

    const auto forced = VolumeIdentity::volumeIdentifierFromPath(disk->mountPoint(), true);
    ASSERT_TRUE(forced);
    const QByteArray bytes = markerBytes(*disk);
    // Two bytes of byte order mark, then 42 characters of two bytes each: 86 bytes in all.
    EXPECT_EQ(bytes.size(), 2 + 42 * 2);
    const QString marker = QStringDecoder(QStringConverter::Utf16).decode(bytes);
    EXPECT_TRUE(MarkerText.match(marker).hasMatch()) << marker.toStdString();
    // With both parts known the identity is the marker, a slash and the disk identifier. From now
    // on an unforced question gives this longer form too, where it gave the bare disk identifier
    // before.
    EXPECT_EQ(*forced, marker + "/" + diskId);
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(disk->filePath("x")), forced);

    // The new mount point has another name, so an equal answer shows that the identity travels
    // with the disk and does not depend on where it is mounted.
    ASSERT_TRUE(disk->remount(disk->scratchFolder("Elsewhere")));
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(disk->mountPoint()), forced);
}

TEST_F(VolumeIdentityTest, VolumeWithoutDiskDescriptionIsNamedUntilForced)
{
    auto share = ScratchMount::tmpfs("Shared Media");
    ASSERT_TRUE(share);
    // Without a marker or a disk identifier, the last part of the mount point stands in the
    // identity. Such a name is not written to the volume.
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(share->mountPoint()), QStringLiteral("QLRY2/AMB/Shared Media"));
    EXPECT_FALSE(QFile::exists(share->filePath(".QLRY-UUID")));

    // A cached name does not stop a forced marker from being written.
    const auto forced = VolumeIdentity::volumeIdentifierFromPath(share->mountPoint(), true);
    ASSERT_TRUE(forced);
    // The marker is the whole identity here: a tmpfs has no disk identifier to add after it.
    EXPECT_TRUE(MarkerText.match(*forced).hasMatch()) << forced->toStdString();
    EXPECT_EQ(VolumeIdentity::readMarker(share->mountPoint()), forced);
}

TEST_F(VolumeIdentityTest, OldMarkerIsKeptUnlessForced)
{
    auto share = ScratchMount::tmpfs("Old");
    ASSERT_TRUE(share);
    // The old form has the prefix without the 2. An unforced question hands it back as it stands,
    // while a forced one replaces it with a marker of the current form.
    writeMarker(*share, QStringLiteral("QLRY/1234"));
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(share->mountPoint()), QStringLiteral("QLRY/1234"));
    const auto forced = VolumeIdentity::volumeIdentifierFromPath(share->mountPoint(), true);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(MarkerText.match(*forced).hasMatch());
}

TEST_F(VolumeIdentityTest, UnreadableOrReadOnlyVolumes)
{
    auto disk = ScratchMount::ext4("ReadOnly");
    ASSERT_TRUE(disk);
    // Asked without forcing while the disk is still writable, so no marker exists when it turns
    // read-only below.
    const QString diskId = *VolumeIdentity::volumeIdentifierFromPath(disk->mountPoint());
    ASSERT_TRUE(disk->remount(disk->mountPoint(), true));
    // Forcing cannot write a marker here, so the answer falls back to the bare disk identifier
    // instead of being empty.
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(disk->mountPoint(), true), diskId);
    EXPECT_FALSE(VolumeIdentity::createIdentifierForPath(disk->mountPoint()));

    // A marker that is not UTF-16 text counts as absent.
    auto share = ScratchMount::tmpfs("Garbage");
    ASSERT_TRUE(share);
    QFile file(share->filePath(".QLRY-UUID"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An odd number of bytes cannot be whole 16-bit units: 4097 is 2048 pairs and one byte left
    // over.
    file.write(QByteArray(4097, 'x'));
    file.close();
    EXPECT_FALSE(VolumeIdentity::readMarker(share->mountPoint()));
}

// A share that stopped answering (a server gone quiet) holds up no one who
// asks for the mounted volumes' identities, as the main thread does at
// start-up: it goes by its name meanwhile, and a second asker does not wait
// for it again.
TEST_F(VolumeIdentityTest, AShareThatDoesNotAnswerIsNamedWithoutHoldingUpWhoAsks)
{
    test::ScratchFolder folder;
    const QString point = folder.path() + QStringLiteral("/Quiet Share");
    ASSERT_TRUE(QDir().mkpath(point));
    test::UnansweringMount share(point);
    if (!share.mounted())
        GTEST_SKIP() << "needs FUSE (/dev/fuse) to make a share that does not answer";
    // Each asker runs on a thread of its own, so the test can stop waiting for it at the deadline.
    // An empty string means that the share was missing from the list.
    const auto identityOfShare = [&] {
        return std::async(std::launch::async, [point] {
            for (const auto& [mountPoint, identity] : VolumeIdentity::mountedVolumeIdentities()) {
                if (mountPoint == point)
                    return identity;
            }
            return QString();
        });
    };
    auto first = identityOfShare();
    const bool firstAnswered = first.wait_for(std::chrono::milliseconds(test::DeadlineMs)) == std::future_status::ready;
    auto second = identityOfShare();
    // The second wait is skipped when the first asker did not answer, so a failing run costs one
    // deadline and not two.
    const bool secondAnswered = firstAnswered && second.wait_for(std::chrono::milliseconds(test::DeadlineMs)) == std::future_status::ready;
    // This has to come before the assertions. A future from std::async waits for its thread when
    // destroyed, so returning from a failed assertion while the share still held an asker would
    // hang the test.
    share.answerAgain(); // lets any asker it holds go, whatever the outcome
    ASSERT_TRUE(firstAnswered) << "the identities waited for the share";
    EXPECT_EQ(first.get(), QStringLiteral("QLRY2/AMB/Quiet Share"));
    ASSERT_TRUE(secondAnswered) << "a second asker waited for the share again";
    EXPECT_EQ(second.get(), QStringLiteral("QLRY2/AMB/Quiet Share"));
}

// A new disk's identity is checked against every other mounted disk's: a
// share that stopped answering goes by its name there, and holds up neither
// the check nor the cataloguing of libraries on other disks that waits on it.
TEST_F(VolumeIdentityTest, AShareThatDoesNotAnswerHoldsUpNoRepairOfANewDisk)
{
    test::ScratchFolder folder;
    const QString point = folder.path() + QStringLiteral("/Quiet Share");
    ASSERT_TRUE(QDir().mkpath(point));
    auto disk = ScratchMount::tmpfs("Fresh");
    ASSERT_TRUE(disk);
    const QString own = QStringLiteral("QLRY2/11111111-2222-3333-4444-555555555555");
    writeMarker(*disk, own);
    test::UnansweringMount share(point);
    if (!share.mounted())
        GTEST_SKIP() << "needs FUSE (/dev/fuse) to make a share that does not answer";
    // The only other mount made here is the silent share, so no duplicate is found and the marker
    // stays as written. The call runs on another thread so that the deadline can catch a check
    // that waits.
    auto repair = std::async(std::launch::async, [&] { return VolumeIdentity::repairDuplicateIdentity(disk->mountPoint(), own); });
    const bool answered = repair.wait_for(std::chrono::milliseconds(test::DeadlineMs)) == std::future_status::ready;
    share.answerAgain(); // lets the check go, whatever the outcome
    ASSERT_TRUE(answered) << "the check waited for the share";
    EXPECT_EQ(repair.get(), own);
}

TEST_F(VolumeIdentityTest, PathOnAnUnmountedDiskHasNoIdentity)
{
    auto disk = ScratchMount::tmpfs("Gone");
    ASSERT_TRUE(disk);
    // The path is built while the disk is mounted and asked about afterwards, as happens with a
    // remembered library path.
    const QString library = disk->filePath("Libraries/A.fcpbundle");
    ASSERT_TRUE(disk->unmount());
    EXPECT_EQ(VolumeIdentity::volumeIdentifierFromPath(library, true), std::nullopt);
    EXPECT_EQ(VolumeIdentity::mountPointFromPath(library), QString());
    // Even the forced question must not leave a marker in the bare folder that remains once the
    // disk is gone.
    EXPECT_FALSE(QFile::exists(disk->filePath(".QLRY-UUID")));
}

TEST_F(VolumeIdentityTest, DuplicateIdentityIsRepairedOnTheNewVolumeOnly)
{
    auto first = ScratchMount::tmpfs("First");
    auto copy = ScratchMount::tmpfs("Copy");
    ASSERT_TRUE(first && copy);
    const QString shared = QStringLiteral("QLRY2/11111111-2222-3333-4444-555555555555");
    writeMarker(*first, shared);
    writeMarker(*copy, shared);
    // The mount point passed in is the one that gives way. The other volume keeps the shared
    // identity, so whatever was catalogued under it still matches.
    const QString repaired = VolumeIdentity::repairDuplicateIdentity(copy->mountPoint(), shared);
    EXPECT_NE(repaired, shared);
    EXPECT_TRUE(MarkerText.match(repaired).hasMatch());
    EXPECT_EQ(VolumeIdentity::readMarker(first->mountPoint()), shared);
    EXPECT_EQ(VolumeIdentity::readMarker(copy->mountPoint()), repaired);
}

// A disk mounted a second time (a bind mount) is the same disk, not a copy:
// its marker stays, and it is listed once, at its first mount.
TEST_F(VolumeIdentityTest, ASecondMountOfADiskIsNoCopyOfIt)
{
    auto disk = ScratchMount::ext4("Alpha", "Alpha");
    ASSERT_TRUE(disk);
    const std::optional<QString> identity = VolumeIdentity::volumeIdentifierFromPath(disk->mountPoint(), true);
    ASSERT_TRUE(identity);
    for (const bool readOnly : { false, true }) {
        SCOPED_TRACE(readOnly ? "read-only" : "read-write");
        auto second = test::BindMount::make(disk->mountPoint(), disk->scratchFolder(QStringLiteral("second")), readOnly);
        ASSERT_TRUE(second);
        const QString marker = *VolumeIdentity::readMarker(disk->mountPoint());
        // Asked from both sides, since either mount could be taken for the newcomer that has to
        // change.
        EXPECT_EQ(VolumeIdentity::repairDuplicateIdentity(disk->mountPoint(), *identity), *identity);
        EXPECT_EQ(VolumeIdentity::repairDuplicateIdentity(second->mountPoint(), *identity), *identity);
        EXPECT_EQ(VolumeIdentity::readMarker(disk->mountPoint()), marker);
        QStringList listed;
        for (const auto& [mountPoint, id] : VolumeIdentity::mountedVolumeIdentities()) {
            if (id == *identity)
                listed << mountPoint;
        }
        EXPECT_EQ(listed, QStringList { disk->mountPoint() });
    }
}

// Threads meeting a new, unmarked disk at once (a scan's workers reaching the
// links of a library just copied onto it) agree on one marker: the disk gets
// one identity, whatever its kind.
TEST_F(VolumeIdentityTest, ThreadsAskingAtOnceForANewDiskAgreeOnOneIdentity)
{
    constexpr int kThreads = 16;
    std::unique_ptr<ScratchMount> disks[] = { ScratchMount::ext4("Rushes", "Rushes"), ScratchMount::tmpfs("Share") };
    for (const auto& disk : disks) {
        ASSERT_TRUE(disk);
        SCOPED_TRACE(disk->mountPoint().toStdString());
        QDir().mkpath(disk->filePath("Clients"));
        ASSERT_TRUE(QFile(disk->filePath("Clients/0.mov")).open(QIODevice::WriteOnly));
        // A latch opens once only, so each disk gets a new one. It opens when all 16 threads have
        // arrived, which needs std::launch::async: deferred calls would run one by one and the
        // first would wait forever.
        std::latch start(kThreads);
        std::vector<std::future<std::optional<QString>>> answers;
        for (int i = 0; i < kThreads; ++i) {
            answers.push_back(std::async(std::launch::async, [&, i] {
                start.arrive_and_wait();
                // Each thread asks about another file, and only 0.mov was created, so most of them
                // ask about paths that do not exist.
                return VolumeIdentity::volumeIdentifierFromPath(disk->filePath(QStringLiteral("Clients/%1.mov").arg(i)), true);
            }));
        }
        QSet<QString> identities;
        for (auto& answer : answers) {
            const std::optional<QString> identity = answer.get();
            ASSERT_TRUE(identity);
            identities.insert(*identity);
        }
        ASSERT_EQ(identities.size(), 1) << QStringList(identities.cbegin(), identities.cend()).join(", ").toStdString();
        const std::optional<QString> marker = VolumeIdentity::readMarker(disk->mountPoint());
        ASSERT_TRUE(marker);
        EXPECT_TRUE(MarkerText.match(*marker).hasMatch()) << marker->toStdString();
        // On ext4 the disk identifier follows the marker, while on tmpfs the two are equal; a
        // prefix check holds for both.
        EXPECT_TRUE(identities.begin()->startsWith(*marker));
        // No marker written aside.
        const QStringList entries = QDir(disk->mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(entries.filter(QStringLiteral("QLRY")), QStringList { QStringLiteral(".QLRY-UUID") });
        EXPECT_EQ(entries.filter(QStringLiteral(".tmp")), QStringList());
    }
}

// A disk mounted at a folder whose name is not UTF-8 gets its marker, and a
// new one, there: never in the folder its name reads as in UTF-8.
TEST_F(VolumeIdentityTest, MarkersGoToAMountPointWhoseNameIsNotUtf8)
{
    test::ScratchFolder dir;
    const QByteArray point = dir.bytes() + "/Disque \xe9";
    // These three bytes are the UTF-8 form of U+FFFD, the character a decoder puts in place of the
    // invalid byte above. A path passed through plain UTF-8 would therefore end up in this folder.
    const QByteArray decoy = dir.bytes() + "/Disque \xef\xbf\xbd";
    for (const QByteArray& folder : { point, decoy })
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QByteArray decoyMarker = decoy + "/.QLRY-UUID";
    {
        QFile file(platform::pathString(decoyMarker));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not this disk's");
    }
    ASSERT_EQ(::mount("tmpfs", point.constData(), "tmpfs", 0, "size=1m"), 0);
    // Declared after the scratch folder, so it is destroyed first and the mount is gone before the
    // folder. MNT_DETACH lets go of the mount even if something still uses it.
    struct Unmount {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount { point };

    const QString mountPoint = platform::pathString(point);
    const auto first = VolumeIdentity::volumeIdentifierFromPath(mountPoint, true);
    ASSERT_TRUE(first);
    const auto renewed = VolumeIdentity::forceRecreationOfVolumeIdentifierFromPath(mountPoint);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    // Read through the original bytes of the mount point, which proves that the renewed marker
    // landed on the mounted volume.
    const Result<QByteArray> marker = platform::readRegularFile(platform::pathString(point + "/.QLRY-UUID"), 1000);
    ASSERT_TRUE(marker) << marker.error().toStdString();
    EXPECT_EQ(QStringDecoder(QStringConverter::Utf16).decode(*marker), *renewed);
    EXPECT_EQ(*platform::readRegularFile(platform::pathString(decoyMarker), 1000), QByteArray("not this disk's"));
}

} // namespace
} // namespace qy
