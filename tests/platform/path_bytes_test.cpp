#include "platform/path_bytes.h"

#include "platform/atomic_file.h"
#include "platform/file_manager.h"
#include "platform/safe_read.h"
#include "support/scratch_folder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// Every byte string comes back unchanged, whatever it holds; valid UTF-8
// reads as the text it is.
TEST(PathBytes, RoundTripsAnyBytesAndReadsUtf8AsText)
{
    const QByteArray cases[] = {
        "/Volumes/Media/Library.fcpbundle",
        "/media/\xc3\xa9v\xc3\xa9nement/clip \xf0\x9f\x8e\xac.mov", // é, an emoji
        "/media/\xff\xfe/clip.mov",                                 // not UTF-8
        "\x80",                                                      // a lone continuation byte
        "\xc3",                                                      // a cut sequence
        "\xe2\x82",                                                  // a cut three-byte sequence
        "\xc0\xaf",                                                  // an overlong '/'
        "\xed\xa0\x80\xed\xb0\x80",                                  // surrogates written as UTF-8
        "\xf4\x90\x80\x80",                                          // past U+10FFFF
        "\xef\xbf\xbd",                                              // a real replacement mark
        "caf\xe9 \xc3\xa9",                                          // Latin-1 next to UTF-8
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().constData());
        const QString text = pathString(bytes);
        EXPECT_EQ(pathBytes(text), bytes);
        EXPECT_EQ(text == QString::fromUtf8(bytes), bytes.isValidUtf8() && !bytes.contains("\xed\xa0"));
    }
    EXPECT_EQ(pathString("/media/\xff\xfe"), QStringLiteral("/media/") + QChar(0xDCFF) + QChar(0xDCFE));
    EXPECT_EQ(pathString("\xc3\xa9"), QStringLiteral("\u00e9"));
}

// Text that no disk produced still encodes: lone surrogates outside the
// escape range become the replacement mark.
TEST(PathBytes, EncodesOrdinaryTextAsUtf8)
{
    EXPECT_EQ(pathBytes(QStringLiteral("\u00e9t\u00e9 \U0001F3AC")), QStringLiteral("\u00e9t\u00e9 \U0001F3AC").toUtf8());
    EXPECT_EQ(pathBytes(QString(QChar(0xD800))), QByteArray("\xef\xbf\xbd"));
}

// The checks QFileInfo makes, on a folder whose name is not UTF-8 (which
// QFileInfo cannot reach) and through a link to it.
TEST(PathBytes, ChecksAndResolvesNamesThatAreNotUtf8)
{
    test::ScratchFolder dir;
    const QByteArray root = pathBytes(dir.path());
    const QByteArray folder = root + "/\xff\xfe folder";
    ASSERT_EQ(mkdir(folder.constData(), 0700), 0);
    ASSERT_EQ(symlink(folder.constData(), (root + "/link").constData()), 0);
    const QString link = pathString(root + "/link");
    EXPECT_TRUE(pathExists(pathString(folder)));
    EXPECT_TRUE(isFolder(link));
    EXPECT_FALSE(isRegularFile(link));
    EXPECT_EQ(pathBytes(canonicalPath(link)), pathBytes(canonicalPath(dir.path())) + "/\xff\xfe folder");
    EXPECT_TRUE(canonicalPath(pathString(root + "/absent")).isEmpty());
    EXPECT_FALSE(pathExists(pathString(root + "/absent")));
}

// A file's URL carries its name's bytes percent-encoded, as file managers
// and drops give them; reading one back gives those bytes.
TEST(PathBytes, FileUrlsCarryTheBytesOfTheName)
{
    struct Case {
        QByteArray path;
        QByteArray url;
    };
    const Case cases[] = {
        { "/media/Edit/Caf\xe9.fcpbundle", "file:///media/Edit/Caf%E9.fcpbundle" },
        { "/media/\xff\xfe/clip #1.mov", "file:///media/%FF%FE/clip%20%231.mov" },
        { "/media/\xc3\xa9t\xc3\xa9/100%", "file:///media/%C3%A9t%C3%A9/100%25" },
        { "/media/\xef\xbf\xbd", "file:///media/%EF%BF%BD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.constData());
        const QUrl url = fileUrl(pathString(c.path));
        EXPECT_EQ(url.toEncoded(), c.url);
        EXPECT_EQ(pathBytes(pathFromUrl(url)), c.path);
        // As a URL parsed from text (a drop, a stored record) reads.
        EXPECT_EQ(pathBytes(pathFromUrl(QUrl(QString::fromLatin1(c.url)))), c.path);
        EXPECT_EQ(pathBytes(pathFromUrl(QUrl(url.toString()))), c.path);
    }
    EXPECT_TRUE(pathFromUrl(QUrl(QStringLiteral("https://example.com/a"))).isEmpty());

    // The file manager is asked to show that very item.
    const QDBusMessage call = showItemsCall(pathString("/media/Edit/Caf\xe9.fcpbundle"));
    EXPECT_EQ(call.service(), QStringLiteral("org.freedesktop.FileManager1"));
    EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
    ASSERT_EQ(call.arguments().size(), 2);
    EXPECT_EQ(call.arguments().at(0).toStringList(), QStringList { QStringLiteral("file:///media/Edit/Caf%E9.fcpbundle") });
}

// A path as Qt's file dialogs give it back, names that are not UTF-8 shown
// with replacement marks, leads to the item on disk, or fails when the marks
// stand for more than one item.
TEST(PathBytes, PathsShownWithMarksLeadBackToTheirItems)
{
    test::ScratchFolder dir;
    const QByteArray root = pathBytes(dir.path());
    for (const QByteArray& name : { QByteArray("Caf\xe9"), QByteArray("Caf\xe9/Jour \xff\xfe"), QByteArray("Twin \xe9"),
                                    QByteArray("Twin \xef\xbf\xbd"), QByteArray("Mark \xef\xbf\xbd") })
        ASSERT_EQ(mkdir((root + '/' + name).constData(), 0700), 0) << name.constData();
    const QString mark(QChar::ReplacementCharacter);
    struct Case {
        QString shown;
        QByteArray expected; // empty: refused
    };
    const Case cases[] = {
        { dir.path() + QStringLiteral("/Caf") + mark, root + "/Caf\xe9" },
        { dir.path() + QStringLiteral("/Caf") + mark + QStringLiteral("/Jour ") + mark + mark + QStringLiteral("/New.csv"),
          root + "/Caf\xe9/Jour \xff\xfe/New.csv" },
        { dir.path() + QStringLiteral("/Mark ") + mark, root + "/Mark \xef\xbf\xbd" },
        { dir.path() + QStringLiteral("/New ") + mark + QStringLiteral(".csv"), root + "/New \xef\xbf\xbd.csv" },
        { dir.path() + QStringLiteral("/Twin ") + mark, QByteArray() },
        { pathString(root + "/Caf\xe9/x"), root + "/Caf\xe9/x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const Result<QString> onDisk = pathOnDisk(c.shown);
        EXPECT_EQ(onDisk.ok(), !c.expected.isEmpty()) << (onDisk ? "" : onDisk.error().toStdString());
        if (onDisk && !c.expected.isEmpty()) {
            EXPECT_EQ(pathBytes(*onDisk), c.expected);
        }
    }
    EXPECT_TRUE(pathOnDisk(dir.path() + QStringLiteral("/Twin ") + mark).error().contains(QStringLiteral("2 items")));

    const Result<QStringList> names = folderEntries(pathString(root + "/Caf\xe9"));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, QStringList { pathString("Jour \xff\xfe") });
    EXPECT_FALSE(folderEntries(pathString(root + "/absent")));
    EXPECT_TRUE(makeFolders(pathString(root + "/Caf\xe9/a\xff/b")));
    EXPECT_TRUE(isFolder(pathString(root + "/Caf\xe9/a\xff/b")));
}

// An atomic write reaches the folder whose name is not UTF-8, not the one
// its name would read as, and leaves nothing beside the file.
TEST(PathBytes, AtomicWritesReachTheNamedFolder)
{
    test::ScratchFolder dir;
    const QByteArray root = pathBytes(dir.path());
    ASSERT_EQ(mkdir((root + "/Caf\xe9").constData(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/Caf\xef\xbf\xbd").constData(), 0700), 0);
    const QString file = pathString(root + "/Caf\xe9/Settings.plist");
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    ASSERT_EQ(::chmod(pathBytes(file).constData(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(file, "second"));
    EXPECT_EQ(*readRegularFile(file, 100), QByteArray("second"));
    struct stat st;
    ASSERT_EQ(::stat(pathBytes(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(*folderEntries(pathString(root + "/Caf\xe9")), QStringList { QStringLiteral("Settings.plist") });
    EXPECT_TRUE(folderEntries(pathString(root + "/Caf\xef\xbf\xbd"))->isEmpty());
    EXPECT_FALSE(writeFileAtomically(pathString(root + "/absent/x"), "x"));
}

} // namespace
} // namespace qy::platform
