/*
 * Drives readRegularFile and checkRegularFile over one table of directory entries, from a FIFO and
 * links to a sparse terabyte file. For each row the fixture's make() creates the entry in a
 * temporary folder under the row's name, so that name is selector, file name and trace label at
 * once. The size limit is passed to the read alone, so an oversized file must fail the read and
 * still pass the check. After the table, entries left on disk are read again for their exact
 * contents and for the wording of two refusals.
 */
#include "platform/safe_read.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// Tested from both sides: "at the limit" writes 1024 bytes and must be read, "just too large"
// writes 1025 and must be refused.
constexpr qint64 kLimit = 1024;

// What a file of a bundle may be, and whether it may be read.
struct Hostile {
    const char* name;
    // Expected outcome of readRegularFile with kLimit; whenever it is false, the error must
    // contain the path.
    bool readable;
    bool regular; // a regular file of any size
};

class SafeReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Gives "link outside" an existing, readable target, so its refusal cannot come from a
        // dangling link.
        QFile outside(m_dir.filePath(QStringLiteral("outside.plist")));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write("secret");
    }

    // Makes the file named after its kind and answers its path.
    QString make(const QString& kind)
    {
        // A kind that matches no branch, such as "missing", creates nothing, and the path returned
        // then names no file. Branches that open the file leave closing to its destructor, so the
        // contents are flushed when make() returns.
        const QString path = m_dir.filePath(kind);
        const QByteArray native = QFile::encodeName(path);
        QFile file(path);
        if (kind == QLatin1String("fifo")) {
            EXPECT_EQ(mkfifo(native.constData(), 0644), 0);
        } else if (kind == QLatin1String("socket")) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // On Linux sun_path holds 108 bytes with the terminator, and qstrncpy cuts off the
            // rest, so the temporary folder's path must be short for the socket to appear at the
            // path returned.
            qstrncpy(address.sun_path, native.constData(), sizeof address.sun_path);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << native.constData();
            m_socket = fd;
        } else if (kind == QLatin1String("link to dev-zero")) {
            EXPECT_EQ(symlink("/dev/zero", native.constData()), 0);
        } else if (kind == QLatin1String("link outside")) {
            EXPECT_EQ(symlink(QFile::encodeName(m_dir.filePath(QStringLiteral("outside.plist"))).constData(), native.constData()), 0);
        } else if (kind == QLatin1String("folder")) {
            EXPECT_TRUE(QDir().mkpath(path));
        } else if (kind == QLatin1String("huge")) {
            // The cast comes before the shift because shifting a 32-bit int by 40 would be
            // undefined.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40)); // sparse, a terabyte
        } else if (kind == QLatin1String("just too large")) {
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(kLimit + 1, 'x')) == kLimit + 1);
        } else if (kind == QLatin1String("empty")) {
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("garbage")) {
            // The explicit length keeps the leading null byte, where a plain C string would end:
            // three raw bytes, a space and seven letters make 11.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray("\0\xff\xfe garbage", 11)) == 11);
        } else if (kind == QLatin1String("at the limit")) {
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(kLimit, 'x')) == kLimit);
        }
        return path;
    }

    void TearDown() override
    {
        if (m_socket >= 0)
            close(m_socket);
    }

    QTemporaryDir m_dir;
    // Stays -1 unless the socket kind was made, so TearDown closes nothing for other tests. There
    // is room for one descriptor, hence one socket per test.
    int m_socket = -1;
};

// Each kind of file read, then only checked: nothing blocks, nothing past a
// link is read, and every refusal names the path.
TEST_F(SafeReadTest, ReadsOnlyRegularFilesWithinTheLimit)
{
    const Hostile cases[] = {
        { "fifo", false, false },   { "socket", false, false }, { "link to dev-zero", false, false },
        { "link outside", false, false }, { "folder", false, false }, { "huge", false, true },
        { "just too large", false, true }, { "missing", false, false }, { "empty", true, true },
        { "garbage", true, true }, { "at the limit", true, true },
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const QString path = make(QLatin1String(hostile.name));
        const Result<QByteArray> data = readRegularFile(path, kLimit);
        EXPECT_EQ(data.ok(), hostile.readable) << data.error().toStdString();
        const Status checked = checkRegularFile(path);
        EXPECT_EQ(checked.ok(), hostile.regular);
        if (!hostile.readable) {
            EXPECT_TRUE(data.error().contains(path)) << data.error().toStdString();
        }
        if (!hostile.regular) {
            EXPECT_TRUE(checked.error().contains(path)) << checked.error().toStdString();
        }
    }
    // Opening with WriteOnly truncates, so making "garbage" a second time leaves the same 11
    // bytes. The lines below instead rely on the files the loop left behind.
    EXPECT_EQ(*readRegularFile(make(QStringLiteral("garbage")), kLimit), QByteArray("\0\xff\xfe garbage", 11));
    EXPECT_EQ(readRegularFile(m_dir.filePath(QStringLiteral("at the limit")), kLimit)->size(), kLimit);
    EXPECT_TRUE(readRegularFile(m_dir.filePath(QStringLiteral("empty")), kLimit)->isEmpty());
    EXPECT_TRUE(readRegularFile(m_dir.filePath(QStringLiteral("link outside")), kLimit).error().contains(QStringLiteral("symbolic link")));
    EXPECT_TRUE(readRegularFile(m_dir.filePath(QStringLiteral("fifo")), kLimit).error().contains(QStringLiteral("FIFO")));
}

} // namespace
} // namespace qy::platform
