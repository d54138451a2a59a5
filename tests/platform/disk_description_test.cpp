/*
 * Checks how a mounted disk is described, moving from made-up input to a real disk. The first
 * tests use fixed field values, mount table text and a folder of symbolic links standing in for
 * udev's, so they need no special rights or hardware. The last one formats and mounts two image
 * files, reads them back through the same description code and compares the result with what blkid
 * reports. It needs root and is skipped where an image cannot be mounted.
 */
#include "platform/disk_description.h"

#include "platform/mount_table.h"
#include "platform/path_bytes.h"
#include "support/event_loop.h"
#include "support/scratch_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

// The expected digests are literals, so a change in the order or the text form of the fields fails
// here even if the function still agrees with itself. Identifiers computed earlier would no longer
// match after such a change.
TEST(DiskDescription, FallbackIdentifierDigestsTheFiveFieldsInOrder)
{
    struct Case {
        const char* kind;
        const char* vendor;
        const char* model;
        const char* protocol;
        quint64 size;
        const char* digest;
    } cases[] = {
        { "ext4", "ACME", "Fast Disk 3000", "USB", 500107862016, "3DD6E13CE5E968653C00D1F53AC64108" },
        { "vfat", "", "", "", 0, "0706D669BA515649494D4829FFE1EA2C" }, // absent values add nothing
        { "", "", "", "", 0, "D41D8CD98F00B204E9800998ECF8427E" },
    };
    for (const Case& c : cases) {
        DiskDescription d;
        d.volumeKind = QString::fromUtf8(c.kind);
        d.deviceVendor = QString::fromUtf8(c.vendor);
        d.deviceModel = QString::fromUtf8(c.model);
        d.deviceProtocol = QString::fromUtf8(c.protocol);
        d.mediaSize = c.size;
        // Set to the same text in each case, so that letting either field into the digest would
        // change the results.
        d.volumeUuid = QStringLiteral("not part of it");
        d.volumeName = QStringLiteral("nor this");
        EXPECT_EQ(d.fallbackIdentifier(), QString::fromLatin1(c.digest)) << c.kind;
    }
}

TEST(DiskDescription, NetworkSharesAndDevicelessMounts)
{
    // In each line the mount point is the fifth field, and the file system type and source follow
    // the lone dash. The first line thus gives /media/nas, nfs4 and server:/export.
    const MountTable table = MountTable::parse("54 27 0:50 / /media/nas rw - nfs4 server:/export rw\n"
                                               "55 27 0:51 / /mnt/scratch rw - tmpfs tmpfs rw\n"
                                               "56 27 0:52 / /mnt/fuse rw - fuse.someapp someapp rw\n");
    std::optional<DiskDescription> nas = DiskDescription::forMount(table.entries()[0]);
    ASSERT_TRUE(nas.has_value());
    EXPECT_TRUE(nas->network);
    EXPECT_EQ(nas->volumeKind, QStringLiteral("nfs4"));
    // A share is described although it has no device behind it. The tmpfs and fuse mounts below
    // have no device either, but they are not network shares, so they get no description.
    EXPECT_TRUE(nas->devicePath.isEmpty());
    EXPECT_FALSE(DiskDescription::forMount(table.entries()[1]).has_value());
    EXPECT_FALSE(DiskDescription::forMount(table.entries()[2]).has_value());
    EXPECT_FALSE(DiskDescription::forMountPoint(QStringLiteral("/nonexistent/mount")).has_value());
}

TEST(DiskDescription, ReadsUdevLinksForTheDevice)
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("sdz1"));
    const QString other = dir.filePath(QStringLiteral("sdz2"));
    // Empty plain files are enough as devices, because the tags come from the links that point at
    // them and not from their content.
    for (const QString& path : { device, other }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString links = dir.filePath(QStringLiteral("disk"));
    auto link = [&](const QString& kind, const QString& name, const QString& target) {
        QDir().mkpath(links + QLatin1Char('/') + kind);
        ASSERT_TRUE(QFile::link(target, links + QLatin1Char('/') + kind + QLatin1Char('/') + name));
    };
    link(QStringLiteral("by-uuid"), QStringLiteral("0f3c2a4e-1111-4222-8333-944445555666"), device);
    // Lies in the same folder as the right UUID but points at the other device, so taking a link
    // without checking its target could return this one.
    link(QStringLiteral("by-uuid"), QStringLiteral("AAAA-BBBB"), other);
    // udev writes special characters in link names as \x and two hex digits: \x20 is a space and
    // \x2f a slash. Exactly two digits belong to each escape, so \x202024 reads as a space
    // followed by 2024.
    link(QStringLiteral("by-label"), QStringLiteral("Rushes\\x202024\\x2fA"), device);
    link(QStringLiteral("by-partuuid"), QStringLiteral("c0ffee00-01"), device);

    const QMap<QString, QString> tags = diskLinkTags(device, links);
    EXPECT_EQ(tags.value(QStringLiteral("UUID")), QStringLiteral("0f3c2a4e-1111-4222-8333-944445555666"));
    EXPECT_EQ(tags.value(QStringLiteral("LABEL")), QStringLiteral("Rushes 2024/A"));
    EXPECT_EQ(tags.value(QStringLiteral("PARTUUID")), QStringLiteral("c0ffee00-01"));
    // No by-partlabel folder was made, so a missing folder has to mean a missing tag and not a
    // failure.
    EXPECT_FALSE(tags.contains(QStringLiteral("PARTLABEL")));
    EXPECT_TRUE(diskLinkTags(dir.filePath(QStringLiteral("absent")), links).isEmpty());
}

// A link whose name holds bytes that are not UTF-8 (a label from another
// system left unescaped) still names the device; a link that only reads the
// same is not taken for it.
TEST(DiskDescription, ReadsLinksWhoseNamesAreNotUtf8)
{
    test::ScratchFolder dir;
    // Paths are built as bytes and passed straight to the system calls, because a QString made by
    // decoding UTF-8 would lose the invalid byte.
    const QByteArray root = dir.bytes();
    for (const QByteArray& folder : { root + "/disk", root + "/disk/by-label", root + "/disk/by-partlabel" })
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& device : { root + "/sdz1", root + "/sdz2" }) {
        QFile file(pathString(device));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The lone byte e9 is not valid UTF-8 and decodes to the replacement character, while ef bf bd
    // below is the valid encoding of that same character. Both names therefore read alike as text,
    // yet they point at different devices.
    ASSERT_EQ(::symlink((root + "/sdz1").constData(), (root + "/disk/by-label/Rushes \xe9").constData()), 0);
    ASSERT_EQ(::symlink((root + "/sdz2").constData(), (root + "/disk/by-partlabel/Rushes \xef\xbf\xbd").constData()), 0);
    const QMap<QString, QString> tags = diskLinkTags(pathString(root + "/sdz1"), pathString(root + "/disk"));
    EXPECT_EQ(tags.value(QStringLiteral("LABEL")), QStringLiteral("Rushes ") + QChar(QChar::ReplacementCharacter));
    EXPECT_FALSE(tags.contains(QStringLiteral("PARTLABEL")));
}

// Loop-mounted ext4 images in a temporary folder, unmounted at the end.
class DiskImages
{
public:
    explicit DiskImages(const QTemporaryDir& dir)
        : m_dir(dir)
    {
    }
    // MNT_DETACH takes the mount out of the tree at once, even if something still has a file open
    // on it.
    ~DiskImages()
    {
        for (const QString& point : m_points)
            umount2(point.toLocal8Bit(), MNT_DETACH);
    }

    // The mount point, or empty with the reason in error.
    QString mountImage(const QString& name, const QString& label, QString& error)
    {
        const QString image = m_dir.filePath(name + QStringLiteral(".img"));
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        QFile file(image);
        // Resizing sets the length without writing data. These 8,388,608 bytes are the media size
        // that the mounted image is later expected to report.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024)) {
            error = QStringLiteral("cannot make ") + image;
            return {};
        }
        file.close();
        if (!run(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-L"), label, image },
                error)
            || !run(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, point },
                error))
            return {};
        // Recorded only once the mount has succeeded, so the destructor does not try to unmount a
        // plain folder.
        m_points << point;
        return point;
    }

    // Reads one tag from the image by a separate route, as a reference for the description. A
    // failed run gives an empty string and its error is dropped, so callers must check that the
    // value is not empty.
    static QString blkid(const QString& image, const char* tag)
    {
        QString output;
        QString error;
        run(QStringLiteral("blkid"),
            { QStringLiteral("-s"), QString::fromLatin1(tag), QStringLiteral("-o"), QStringLiteral("value"),
                image },
            error, &output);
        return output.trimmed();
    }

private:
    static bool run(
        const QString& program, const QStringList& arguments, QString& error, QString* output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        // waitForFinished is also false when the program could not be started or ran past the
        // deadline, so a missing tool is reported like a failing one.
        if (!process.waitForFinished(test::DeadlineMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            error = program + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return true;
    }

    // Held by reference, so the folder must outlive this object.
    const QTemporaryDir& m_dir;
    QStringList m_points;
};

TEST(DiskDescription, DescribesALoopMountedImage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop mounts need root";
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the images are unmounted before the folder
    // that holds them is deleted.
    DiskImages images(dir);
    QString error;
    const QString first = images.mountImage(QStringLiteral("First"), QStringLiteral("Rushes"), error);
    if (first.isEmpty())
        GTEST_SKIP() << "cannot loop-mount an ext4 image here: " << error.toStdString();
    // The first mount has shown that images work here, so a failure now fails the test instead of
    // skipping it.
    const QString second = images.mountImage(QStringLiteral("Second"), QStringLiteral("Rushes"), error);
    ASSERT_FALSE(second.isEmpty()) << error.toStdString();

    std::optional<DiskDescription> d = DiskDescription::forMountPoint(first);
    ASSERT_TRUE(d.has_value());
    // The paths are compared as text, so links in the temporary folder's own path are resolved
    // first.
    const QString image = QFileInfo(dir.filePath(QStringLiteral("First.img"))).canonicalFilePath();
    EXPECT_EQ(d->volumeUuid, DiskImages::blkid(image, "UUID"));
    // Two empty strings would pass the comparison above, so this makes sure there was a UUID to
    // compare.
    EXPECT_FALSE(d->volumeUuid.isEmpty());
    EXPECT_EQ(d->volumeName, QStringLiteral("Rushes"));
    EXPECT_EQ(d->volumeKind, QStringLiteral("ext4"));
    EXPECT_TRUE(d->devicePath.startsWith(QStringLiteral("/dev/loop"))) << d->devicePath.toStdString();
    EXPECT_TRUE(d->diskImage);
    EXPECT_EQ(d->diskImagePath, image);
    EXPECT_EQ(d->deviceModel, QStringLiteral("Disk Image"));
    EXPECT_EQ(d->mediaSize, 8u * 1024 * 1024);
    EXPECT_TRUE(d->removable);
    EXPECT_FALSE(d->network);
    EXPECT_TRUE(d->mediaUuid.isEmpty()) << "an image without a partition table";

    // Two disks with the same label are told apart by their UUIDs; the
    // fallback digest of identical hardware is the same, as it must be stable.
    std::optional<DiskDescription> other = DiskDescription::forMountPoint(second);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->volumeName, d->volumeName);
    EXPECT_NE(other->volumeUuid, d->volumeUuid);
    EXPECT_EQ(other->fallbackIdentifier(), d->fallbackIdentifier());
    EXPECT_EQ(DiskDescription::forMountPoint(first)->fallbackIdentifier(), d->fallbackIdentifier());
}

} // namespace
} // namespace qy::platform
