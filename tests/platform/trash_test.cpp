/*
 * Exercises moving files to the trash with moveToTrash and moveToTrashAt, and the questions a
 * caller can ask beforehand through trashDirectoryFor, hasUsableTrash and isInTrash. The fixture
 * points XDG_DATA_HOME at a folder that does not exist yet inside a temporary one, so each test
 * starts without a home trash. Other volumes are either described by a mount table parsed from
 * text or, for root, really mounted. Results are checked on disk: the entry under files, its
 * .trashinfo record under info, and whatever had to stay in place.
 */
#include "platform/trash.h"

#include "platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

// Creates missing parent folders too, so a path below a new folder also makes that folder. The
// ASSERT returns from this helper alone: a failed open marks the test as failed, but the caller
// carries on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A missing or unreadable file gives an empty array, so the comparison in the test fails with a
// normal message.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real user ID, from which the tests build the expected per-user trash names; whether mounting
// is possible is decided by the effective one.
QString uid()
{
    return QString::number(getuid());
}

// Points the home trash into a temporary XDG_DATA_HOME.
class TrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved ahead of the ASSERT because gtest runs TearDown even after SetUp fails, and
        // TearDown would otherwise restore values never read.
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        // Kept apart from the value, since qgetenv gives an empty array both for an unset variable
        // and for one set to nothing.
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        ASSERT_TRUE(m_dir.isValid());
        dataHome = QFileInfo(m_dir.filePath(QStringLiteral("data"))).absoluteFilePath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        work = m_dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
    }
    void TearDown() override
    {
        // Goes backwards so that a mount made inside an earlier one is detached first. This has to
        // happen before m_dir is destroyed, because its destructor deletes the folder tree.
        // MNT_DETACH works even while something on the volume is still open.
        for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it)
            umount2(it->toLocal8Bit(), MNT_DETACH);
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // A fresh tmpfs (another device than the home trash's), or empty when
    // not root.
    QString mountTmpfs(const QString& name, unsigned long flags = 0)
    {
        const QString point = m_dir.filePath(name);
        QDir().mkpath(point);
        // Root may be refused a mount as well, for instance in a container, and also gets the
        // empty string. Only mounts that succeeded are recorded for TearDown.
        if (geteuid() != 0 || mount("tmpfs", point.toLocal8Bit(), "tmpfs", flags, "size=1m") != 0)
            return {};
        m_mounts << point;
        return point;
    }

    QString homeTrash() const { return dataHome + QStringLiteral("/Trash"); }

    QString dataHome;
    QString work;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedDataHome;
    bool m_hadDataHome = false;
    QStringList m_mounts;
};

TEST_F(TrashTest, MovesIntoTheHomeTrashWithItsRecord)
{
    // Spaces, a percent sign, an accented letter and a hash have to be encoded in the record,
    // while the name under files keeps them as they are.
    const QString original = work + QStringLiteral("/Media 100% é/clip #1.mov");
    touch(original);
    ASSERT_TRUE(hasUsableTrash(original));

    Result<QString> trashed = moveToTrash(original);
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    EXPECT_EQ(*trashed, homeTrash() + QStringLiteral("/files/clip #1.mov"));
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_EQ(readAll(*trashed), QByteArray("x"));

    const QString info
        = QString::fromUtf8(readAll(homeTrash() + QStringLiteral("/info/clip #1.mov.trashinfo")));
    // The slash is exempt from encoding so that the folders stay separated. The accented letter is
    // two bytes in UTF-8 and therefore becomes two escapes, %C3%A9.
    const QString encodedPath = QString::fromLatin1(QFile::encodeName(original).toPercentEncoding("/"));
    EXPECT_TRUE(info.startsWith(QStringLiteral("[Trash Info]\nPath=") + encodedPath + QStringLiteral("\n")))
        << info.toStdString();
    // Checks the expectation itself against a literal, so the test does not rest on
    // toPercentEncoding alone.
    EXPECT_TRUE(encodedPath.contains(QStringLiteral("Media%20100%25%20%C3%A9/clip%20%231.mov")));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"))
            .match(info)
            .hasMatch())
        << info.toStdString();
}

TEST_F(TrashTest, GivesCollidingNamesUniqueOnes)
{
    const QStringList originals = { work + QStringLiteral("/a/Render Files"),
        work + QStringLiteral("/b/Render Files"), work + QStringLiteral("/a/clip.mov"),
        work + QStringLiteral("/b/clip.mov"), work + QStringLiteral("/c/clip.mov") };
    // A path ending in "Files" becomes a folder holding render.mov, the others become plain files,
    // so both kinds of collision are covered.
    for (const QString& path : originals)
        touch(path + (path.endsWith(QLatin1String("Files")) ? QStringLiteral("/render.mov") : QString()));
    QStringList names;
    for (const QString& path : originals) {
        Result<QString> trashed = moveToTrash(path);
        ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
        names << QFileInfo(*trashed).fileName();
        // The record has to follow the new name: for the second clip.mov it is "clip
        // 2.mov.trashinfo", while its Path still gives the original location.
        const QByteArray info
            = readAll(homeTrash() + QStringLiteral("/info/") + names.last() + QStringLiteral(".trashinfo"));
        EXPECT_TRUE(info.contains("Path=" + QFile::encodeName(path).toPercentEncoding("/") + "\n"))
            << info.constData();
    }
    // The first arrival keeps its name and counting starts at 2. The number goes before a file's
    // extension, as in "clip 2.mov", and at the end of a name without one, as in "Render Files 2".
    EXPECT_EQ(
        names, QStringList({ "Render Files", "Render Files 2", "clip.mov", "clip 2.mov", "clip 3.mov" }));
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/Render Files 2/render.mov")));
}

TEST_F(TrashTest, TrashesALinkNotItsTarget)
{
    touch(work + QStringLiteral("/Originals/clip.mov"));
    const QString link = work + QStringLiteral("/Library.fcpbundle");
    // The link leads to a folder with a file in it, so a move that followed the link would take
    // clip.mov away from Originals.
    ASSERT_EQ(symlink(QFile::encodeName(work + QStringLiteral("/Originals")).constData(),
                  QFile::encodeName(link).constData()),
        0);

    Result<QString> trashed = moveToTrash(link);
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    // isSymLink looks at the entry itself, whereas QFileInfo::exists follows links and could not
    // tell a moved link from a moved folder.
    EXPECT_TRUE(QFileInfo(*trashed).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/Originals/clip.mov")));
    EXPECT_FALSE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/clip.mov")));
}

// Moving from an open folder: what goes is the entry that was examined,
// under the path the caller checked, whatever took the folder's place.
TEST_F(TrashTest, MovesFromAnOpenFolderOnlyTheEntryAsChecked)
{
    const QString folder = work + QStringLiteral("/Event/Render Files");
    touch(folder + QStringLiteral("/High Quality Media/frame.mov"));
    touch(work + QStringLiteral("/Outside/High Quality Media/document.mov"));
    // The descriptor stays bound to this folder and not to its path, so it remains usable after
    // the parent is renamed below.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW takes the identity of the entry itself, even if it were a link.
    ASSERT_EQ(::fstatat(fd, "High Quality Media", &st, AT_SYMLINK_NOFOLLOW), 0);
    const FileIdentity checked = FileIdentity::of(st);

    // The open folder's path now leads outside: the move still takes the
    // entry of the open folder and records the path it was checked under.
    ASSERT_TRUE(QDir().rename(work + QStringLiteral("/Event"), work + QStringLiteral("/Moved")));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/Event")));
    // From here on the checked path resolves to Outside/High Quality Media, which holds
    // document.mov. A move by path would take that folder; a move through fd takes the one with
    // frame.mov.
    ASSERT_EQ(symlink(QFile::encodeName(work + QStringLiteral("/Outside")).constData(),
                  QFile::encodeName(folder).constData()),
        0);
    // Passed along only to be recorded: the file now lies under Moved, yet the record must name
    // the path that was checked.
    const QString checkedPath = folder + QStringLiteral("/High Quality Media");
    Result<QString> trashed = moveToTrashAt(fd, QStringLiteral("High Quality Media"), checkedPath, checked);
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(*trashed + QStringLiteral("/frame.mov")));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/Outside/High Quality Media/document.mov")));
    EXPECT_TRUE(readAll(homeTrash() + QStringLiteral("/info/High Quality Media.trashinfo"))
                    .contains("Path=" + QFile::encodeName(checkedPath).toPercentEncoding("/") + "\n"));

    // An entry that is no longer what was checked stays where it is: a link
    // in its place, or another folder.
    ASSERT_EQ(::mkdirat(fd, "Swapped", 0700), 0);
    ASSERT_EQ(::fstatat(fd, "Swapped", &st, AT_SYMLINK_NOFOLLOW), 0);
    const FileIdentity swapped = FileIdentity::of(st);
    // Renamed and not deleted, so the examined folder keeps its inode and no entry made below can
    // receive the same number.
    ASSERT_EQ(::renameat(fd, "Swapped", fd, "Other"), 0);
    ASSERT_EQ(::symlinkat(QFile::encodeName(work + QStringLiteral("/Outside")).constData(), fd, "Swapped"), 0);
    EXPECT_FALSE(moveToTrashAt(fd, QStringLiteral("Swapped"), folder + QStringLiteral("/Swapped"), swapped).ok());
    ASSERT_EQ(::mkdirat(fd, "Another", 0700), 0);
    // Name and type are as a caller would expect here; only the identity differs, because it was
    // taken from the folder now called Other.
    EXPECT_FALSE(moveToTrashAt(fd, QStringLiteral("Another"), folder + QStringLiteral("/Another"), swapped).ok());
    struct stat left;
    EXPECT_EQ(::fstatat(fd, "Swapped", &left, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(left.st_mode));
    EXPECT_EQ(::fstatat(fd, "Another", &left, AT_SYMLINK_NOFOLLOW), 0);
    // Only High Quality Media was moved. Both refused moves must leave nothing here, nor an
    // orphaned record in the info folder.
    EXPECT_EQ(QDir(homeTrash() + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_EQ(QDir(homeTrash() + QStringLiteral("/info")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    ::close(fd);
}

TEST_F(TrashTest, RefusesWhatCannotGoToTheTrash)
{
    EXPECT_FALSE(moveToTrash(work + QStringLiteral("/missing")).ok());
    EXPECT_FALSE(moveToTrash(QString()).ok());
    // One successful move first, so that the trash exists and has contents when the test tries to
    // trash it.
    touch(work + QStringLiteral("/first"));
    ASSERT_TRUE(moveToTrash(work + QStringLiteral("/first")).ok());
    // The trash itself, or a folder holding it.
    EXPECT_FALSE(moveToTrash(homeTrash()).ok());
    // Moving this folder would mean moving it into its own subfolder, since the trash lies at
    // dataHome/Trash.
    EXPECT_FALSE(moveToTrash(dataHome).ok());
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/first")));
}

TEST_F(TrashTest, TellsWhetherAPathLiesInATrash)
{
    // Two mounts in the format of /proc/self/mountinfo, at / and /media/u/Disk. Paths are judged
    // against this table, so the disk need not exist on the machine.
    const MountTable table = MountTable::parse("27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                               "40 27 8:17 / /media/u/Disk rw - ext4 /dev/sdb1 rw\n");
    // Besides the home trash, a trash folder counts only directly below a mount point:
    // /media/u/Disk/.Trash-1000 does, the same name inside Projects does not. The part after the
    // dash must be a number throughout, which rules out .Trash-1000x and .Trash-backup. Names are
    // compared as whole components, so Trashcan and My.Trash-1000 are ordinary folders. A relative
    // path is in no trash, whatever its name.
    struct Case {
        QString path;
        bool inTrash;
    } cases[] = {
        { homeTrash(), true },
        { homeTrash() + QStringLiteral("/files/Lib.fcpbundle"), true },
        { dataHome + QStringLiteral("/Trashcan/Lib.fcpbundle"), false },
        { dataHome + QStringLiteral("/Lib.fcpbundle"), false },
        { QStringLiteral("/media/u/Disk/.Trash-1000/files/Lib.fcpbundle"), true },
        { QStringLiteral("/media/u/Disk/.Trash/1000/files/Lib.fcpbundle"), true },
        { QStringLiteral("/media/u/Disk/.Trashes/501/Lib.fcpbundle"), true },
        { QStringLiteral("/.Trash-0/files/x"), true },
        { QStringLiteral("/media/u/Disk/Projects/.Trash-1000/Lib.fcpbundle"), false },
        { QStringLiteral("/media/u/Disk/.Trash-1000x/Lib.fcpbundle"), false },
        { QStringLiteral("/media/u/Disk/.Trash-backup/Lib.fcpbundle"), false },
        { QStringLiteral("/media/u/Disk/My.Trash-1000/Lib.fcpbundle"), false },
        { QStringLiteral("/media/u/Disk/Lib.fcpbundle"), false },
        { QStringLiteral("relative/.Trash-0/x"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isInTrash(c.path, table), c.inTrash) << c.path.toStdString();
}

TEST_F(TrashTest, NetworkVolumesHaveNoTrash)
{
    // The working folder seen as an NFS mount.
    const QByteArray line = "27 1 254:0 / / rw - ext4 /dev/vda rw\n90 27 0:99 / "
        + QFile::encodeName(work).replace(' ', "\\040") + " rw - nfs4 server:/share rw\n";
    touch(work + QStringLiteral("/clip.mov"));
    // The folder is local in reality; only this table calls it an nfs4 mount, which lets the test
    // run without a network. Spaces in its path were written as octal escapes above, because
    // mountinfo separates its fields with spaces.
    const MountTable table = MountTable::parse(line);
    EXPECT_FALSE(hasUsableTrash(work + QStringLiteral("/clip.mov"), table));
    Result<QString> directory = trashDirectoryFor(work + QStringLiteral("/clip.mov"), false, table);
    EXPECT_FALSE(directory.ok());
    // The refusal must give the network as its reason, so that a failure from some other cause
    // does not pass.
    EXPECT_TRUE(directory.error().contains(QStringLiteral("network"))) << directory.error().toStdString();
}

TEST_F(TrashTest, UsesTheTopdirTrashOfAnotherMount)
{
    const QString volume = mountTmpfs(QStringLiteral("Volume"));
    if (volume.isEmpty())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const QString original = volume + QStringLiteral("/Projects/Lib.fcpbundle");
    // Makes the library a folder with a file inside, so the move has to carry a whole tree.
    touch(original + QStringLiteral("/Info.plist"));
    const QString expected = volume + QStringLiteral("/.Trash-") + uid();

    // Asking does not create it.
    Result<QString> directory = trashDirectoryFor(original);
    ASSERT_TRUE(directory.ok()) << directory.error().toStdString();
    EXPECT_EQ(*directory, expected);
    EXPECT_FALSE(QFileInfo::exists(expected));
    EXPECT_TRUE(hasUsableTrash(volume));

    Result<QString> trashed = moveToTrash(original);
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    EXPECT_EQ(*trashed, expected + QStringLiteral("/files/Lib.fcpbundle"));
    EXPECT_TRUE(QFileInfo::exists(*trashed + QStringLiteral("/Info.plist")));
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(expected).constData(), &st), 0);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits, so the folder
    // must be open to its owner and to nobody else. lstat would show a link in its place as such.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The recorded path is relative to the top of the volume.
    EXPECT_TRUE(readAll(expected + QStringLiteral("/info/Lib.fcpbundle.trashinfo"))
                    .contains("\nPath=Projects/Lib.fcpbundle\n"));
    EXPECT_TRUE(isInTrash(*trashed));
    // The home trash lies on another device, where a rename from the volume cannot reach; it must
    // not even have been created.
    EXPECT_FALSE(QFileInfo::exists(homeTrash()));
}

TEST_F(TrashTest, PrefersASharedStickyTrashAndRefusesUnsafeOnes)
{
    const QString volume = mountTmpfs(QStringLiteral("Volume"));
    if (volume.isEmpty())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const QByteArray shared = QFile::encodeName(volume + QStringLiteral("/.Trash"));
    const QString perUser = volume + QStringLiteral("/.Trash-") + uid();

    // A per-user trash that is a link (it could lead anywhere): no trash.
    ASSERT_EQ(symlink("/tmp", QFile::encodeName(perUser).constData()), 0);
    EXPECT_FALSE(hasUsableTrash(volume + QStringLiteral("/f")));
    // Must go before the next steps, which expect this very path as the fallback; with the link in
    // place it would be refused.
    ASSERT_EQ(unlink(QFile::encodeName(perUser).constData()), 0);

    // Not sticky: not used.
    ASSERT_EQ(mkdir(shared.constData(), 0777), 0);
    // Without the sticky bit, users could delete or replace each other's entries in a folder
    // writable by all, so the per-user folder is chosen instead.
    EXPECT_EQ(trashDirectoryFor(volume + QStringLiteral("/f")).value(), perUser);
    // A link, even to a sticky folder: not used.
    ASSERT_EQ(rmdir(shared.constData()), 0);
    const QByteArray sticky = QFile::encodeName(volume + QStringLiteral("/sticky"));
    ASSERT_EQ(mkdir(sticky.constData(), 0777), 0);
    // mkdir filters its mode through the umask, so chmod sets the exact bits, sticky one included.
    ASSERT_EQ(chmod(sticky.constData(), 01777), 0);
    ASSERT_EQ(symlink(sticky.constData(), shared.constData()), 0);
    // Seen through the link, the folder has all the right bits; only a look at the link itself
    // tells the difference.
    EXPECT_EQ(trashDirectoryFor(volume + QStringLiteral("/f")).value(), perUser);
    // A real sticky folder: its per-user folder is used.
    ASSERT_EQ(unlink(shared.constData()), 0);
    ASSERT_EQ(mkdir(shared.constData(), 0777), 0);
    ASSERT_EQ(chmod(shared.constData(), 01777), 0);
    touch(volume + QStringLiteral("/f"));
    Result<QString> trashed = moveToTrash(volume + QStringLiteral("/f"));
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    // Inside a shared trash the user's folder is named by the bare ID, without the ".Trash-"
    // prefix used at the top of a volume.
    EXPECT_EQ(*trashed, volume + QStringLiteral("/.Trash/") + uid() + QStringLiteral("/files/f"));
    EXPECT_TRUE(readAll(volume + QStringLiteral("/.Trash/") + uid() + QStringLiteral("/info/f.trashinfo"))
                    .contains("\nPath=f\n"));
    // Neither the move nor the earlier questions that were answered with this path may have
    // created it.
    EXPECT_FALSE(QFileInfo::exists(perUser));
}

TEST_F(TrashTest, ReadOnlyVolumesHaveNoTrash)
{
    const QString volume = mountTmpfs(QStringLiteral("ReadOnly"));
    if (volume.isEmpty())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    touch(volume + QStringLiteral("/clip.mov"));
    // Comes after the file is written, since nothing can be created once the volume is read-only.
    ASSERT_EQ(mount(nullptr, volume.toLocal8Bit(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(hasUsableTrash(volume + QStringLiteral("/clip.mov")));
    EXPECT_FALSE(moveToTrash(volume + QStringLiteral("/clip.mov")).ok());
    EXPECT_TRUE(QFileInfo::exists(volume + QStringLiteral("/clip.mov")));
}

// A bind mount shows the same device number as its source, yet rename between two mounts fails
// with EXDEV even on one file system. Comparing devices would therefore pick the home trash, where
// the rename cannot work; the trash has to be at the top of the bind mount.
TEST_F(TrashTest, ABindMountOfTheHomeDiskGetsATrashItCanRenameInto)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a bind mount";
    const QString source = work + QStringLiteral("/source");
    const QString bound = work + QStringLiteral("/bound");
    QDir().mkpath(source);
    QDir().mkpath(bound);
    if (mount(source.toLocal8Bit(), bound.toLocal8Bit(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mount not permitted here";
    touch(bound + QStringLiteral("/clip.mov"));
    Result<QString> trashed = moveToTrash(bound + QStringLiteral("/clip.mov"));
    // This mount is not in the fixture's list, so it is detached here, ahead of the ASSERT that
    // could leave the test early and before the temporary folder is deleted.
    umount2(bound.toLocal8Bit(), MNT_DETACH);
    ASSERT_TRUE(trashed.ok()) << trashed.error().toStdString();
    EXPECT_EQ(*trashed, bound + QStringLiteral("/.Trash-") + uid() + QStringLiteral("/files/clip.mov"));
    // With the mount gone, the file is looked up through the source folder, which shows that it
    // stayed on the same disk.
    EXPECT_TRUE(
        QFileInfo::exists(source + QStringLiteral("/.Trash-") + uid() + QStringLiteral("/files/clip.mov")));
}

} // namespace
} // namespace qy::platform
