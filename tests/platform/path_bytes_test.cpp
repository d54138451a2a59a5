#include "platform/path_bytes.h"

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
    QTemporaryDir dir;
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

} // namespace
} // namespace qy::platform
