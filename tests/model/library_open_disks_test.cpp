#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/mount_table.h"
#include "support/scratch_mount.h"
#include "support/served_mount.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using test::ScratchMount;
using test::ServedMount;

// A process of this computer holding a record lock (fcntl) on a file until
// it is let go.
class RecordLockHolder {
public:
    explicit RecordLockHolder(const QString& path)
    {
        int locked[2];
        if (::pipe(locked) != 0 || ::pipe(m_release) != 0)
            return;
        const QByteArray bytes = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_release[1]);
            const int fd = ::open(bytes.constData(), O_RDWR);
            struct flock lock { };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char answer = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(locked[1], &answer, 1);
            char ignored;
            (void)!::read(m_release[0], &ignored, 1); // until the parent lets go
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(m_release[0]);
        char answer = 'n';
        m_holding = m_child > 0 && ::read(locked[0], &answer, 1) == 1 && answer == 'y';
        ::close(locked[0]);
    }
    ~RecordLockHolder()
    {
        ::close(m_release[1]);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_child = -1;
    int m_release[2] = { -1, -1 };
    bool m_holding = false;
};

// A library copied from a Mac brings the lock files Final Cut Pro left there.
// On a disk of this computer, which no other computer can have in use, a lock
// that no process here holds and that names another Mac was left behind: the
// library is closed. On a share the lock files tell, and a lock held here
// always does.
enum class Disk { Ext4, ReadOnlyExt4, Tmpfs, Share };
enum class Holder { Nobody, WholeFileLock, RecordLockOfAnotherProcess };
struct OpenOnDiskCase {
    const char* name;
    Disk disk;
    bool namesThisComputer;
    bool textLockInfo; // ".lockinfo" instead of ".lock-info"
    Holder holder;
    bool open;
};

class LibraryOpenOnDisksTest : public testing::TestWithParam<OpenOnDiskCase> { };

TEST_P(LibraryOpenOnDisksTest, ALockLeftByAnotherMacOnADiskOfThisComputerIsNotOpen)
{
    const OpenOnDiskCase& c = GetParam();
    if (geteuid() != 0 || !ScratchMount::available())
        GTEST_SKIP() << "needs root, and a system that lets it mount disks";

    // The library is made where the disk's files are; it is looked at
    // where the disk is mounted (the same folder but for a share).
    QTemporaryDir scratch;
    std::unique_ptr<ScratchMount> disk;
    std::unique_ptr<ServedMount> share;
    QString root;
    QString mountPoint;
    if (c.disk == Disk::Share) {
        root = scratch.filePath(QStringLiteral("Served"));
        mountPoint = scratch.filePath(QStringLiteral("Share"));
        ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(mountPoint));
    } else {
        disk = c.disk == Disk::Tmpfs ? ScratchMount::tmpfs(QStringLiteral("Disk"))
                                     : ScratchMount::ext4(QStringLiteral("Disk"));
        ASSERT_TRUE(disk);
        root = mountPoint = disk->mountPoint();
    }

    const QString host
        = c.namesThisComputer ? QSysInfo::machineHostName() : QStringLiteral("Editors-Mac-Pro.local");
    const QString bundle
        = LibraryFixture(root + QStringLiteral("/From the Mac"), QStringLiteral("Wedding")).path();
    FixtureFiles::writeFile(bundle + QStringLiteral("/.lock"), QByteArray());
    if (c.textLockInfo)
        FixtureFiles::writeFile(bundle + QStringLiteral("/.lockinfo"), "editor, " + host.toUtf8() + "\n");
    else
        FixtureFiles::writePlist(bundle + QStringLiteral("/.lock-info"),
            QVariantMap {
                { QStringLiteral("user"), QStringLiteral("editor") }, { QStringLiteral("hostname"), host } });

    if (c.disk == Disk::Share) {
        // The share is seen where the disk was, under a type the mount table
        // names as a network file system.
        share = std::make_unique<ServedMount>(root, mountPoint, QStringLiteral("sshfs"));
        if (!share->mounted())
            GTEST_SKIP() << "needs FUSE (/dev/fuse) to serve a share";
    }
    if (c.disk == Disk::ReadOnlyExt4) {
        ASSERT_TRUE(disk->setReadOnly(true));
    }
    const platform::MountEntry* mount = platform::MountTable::current()->entryForMountPoint(mountPoint);
    ASSERT_TRUE(mount);
    EXPECT_EQ(platform::MountTable::isLocalFileSystem(mount->fsType), c.disk != Disk::Share)
        << mount->fsType.toStdString();

    const QString lockPath = mountPoint + bundle.mid(root.size()) + QStringLiteral("/.lock");
    int wholeFileLock = -1;
    std::unique_ptr<RecordLockHolder> recordLock;
    if (c.holder == Holder::WholeFileLock) {
        wholeFileLock = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(wholeFileLock, LOCK_EX | LOCK_NB), 0);
    } else if (c.holder == Holder::RecordLockOfAnotherProcess) {
        recordLock = std::make_unique<RecordLockHolder>(lockPath);
        ASSERT_TRUE(recordLock->holding());
    }

    const auto volume = std::make_shared<FakeVolume>(mountPoint, QStringLiteral("Disk"));
    const auto library = LibraryInstance::create(bundle.mid(root.size()), volume);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->isOpenInFCP(), c.open);
    if (c.open) {
        EXPECT_EQ(library->openBy(), c.textLockInfo ? QStringLiteral("Editor") : QStringLiteral("editor"));
        EXPECT_EQ(library->openOn(), host);
    }

    // Let go, a lock held here no longer keeps the library open on a disk of
    // this computer.
    if (c.holder != Holder::Nobody) {
        if (wholeFileLock >= 0)
            ::close(wholeFileLock);
        recordLock.reset();
        library->checkIfOpenInFCP();
        EXPECT_EQ(library->isOpenInFCP(), c.disk == Disk::Share || c.namesThisComputer);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, LibraryOpenOnDisksTest,
    testing::Values(OpenOnDiskCase { "ext4, another Mac", Disk::Ext4, false, false, Holder::Nobody, false },
        OpenOnDiskCase {
            "ext4, another Mac in lockinfo text", Disk::Ext4, false, true, Holder::Nobody, false },
        OpenOnDiskCase {
            "read-only ext4, another Mac", Disk::ReadOnlyExt4, false, false, Holder::Nobody, false },
        OpenOnDiskCase { "tmpfs, another Mac", Disk::Tmpfs, false, false, Holder::Nobody, false },
        OpenOnDiskCase { "ext4, this computer", Disk::Ext4, true, false, Holder::Nobody, true },
        OpenOnDiskCase {
            "ext4, whole-file lock held here", Disk::Ext4, false, false, Holder::WholeFileLock, true },
        OpenOnDiskCase { "read-only ext4, whole-file lock held here", Disk::ReadOnlyExt4, false, false,
            Holder::WholeFileLock, true },
        OpenOnDiskCase { "ext4, record lock of another process", Disk::Ext4, false, false,
            Holder::RecordLockOfAnotherProcess, true },
        OpenOnDiskCase { "share, another Mac", Disk::Share, false, false, Holder::Nobody, true },
        OpenOnDiskCase {
            "share, another Mac in lockinfo text", Disk::Share, false, true, Holder::Nobody, true }),
    [](const testing::TestParamInfo<OpenOnDiskCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace
} // namespace qy
