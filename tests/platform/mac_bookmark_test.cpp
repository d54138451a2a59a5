/*
 * Checks that macOS bookmark bytes are parsed into a path and facts about its volume, that
 * malformed bytes are refused, and that a parsed bookmark can be resolved to a folder on a volume
 * mounted here. The bytes come either from sample files in the fuzz corpus or from a test writer
 * that builds them for a chosen path, and both go through MacBookmark::fromData. The tests of path
 * splitting and volume matching bypass the parser and fill the fields by hand. The two tests that
 * mount scratch volumes read the mount table after mounting and skip themselves where mounting is
 * unavailable.
 */
#include "platform/mac_bookmark.h"
#include "platform/mac_bookmark_resolver.h"
#include "platform/mount_table.h"

#include "../../fuzz/fuzz_entry_points.h"
#include "support/mac_bookmark_writer.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace qy::platform {
namespace {

// The corpus folder is joined to the subfolder at compile time, so QY_FUZZ_CORPUS must be a string
// literal. A file that cannot be opened gives an empty array rather than a failure here, so a test
// that expects a refusal must first make sure that its sample was loaded.
QByteArray corpusFile(const QString& name)
{
    QFile file(QStringLiteral(QY_FUZZ_CORPUS "/mac_bookmark/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TEST(MacBookmark, ReadsBookmarksWrittenByMacOS)
{
    struct Case {
        const char* file;
        const char* path;
        const char* uuid;
    };
    const Case cases[] = {
        { "sample1.book", "/Applications/Bitwarden.app", "AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA" },
        { "sample2.book", "/Users/davidmcdonald/hxstore", "8A829A03-9B24-4085-8051-18978712E4BE" },
        { "sample3.book", "/Users/davidmcdonald/Documents/Arduino/generated_examples/Blink",
            "8A829A03-9B24-4085-8051-18978712E4BE" },
        { "sample4.book", "/Users/davidmcdonald/go/src/thesis", "8A829A03-9B24-4085-8051-18978712E4BE" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result<MacBookmark> bookmark = MacBookmark::fromData(corpusFile(QString::fromLatin1(c.file)));
        // ASSERT leaves the whole test on failure, which keeps the lines below from reading a
        // bookmark that was not parsed.
        ASSERT_TRUE(bookmark) << qPrintable(bookmark.error());
        EXPECT_EQ(bookmark->path(), QString::fromLatin1(c.path));
        EXPECT_EQ(bookmark->volumePath, QStringLiteral("/"));
        EXPECT_EQ(bookmark->volumeUrl, QStringLiteral("file:///"));
        EXPECT_EQ(bookmark->volumeName, QStringLiteral("Macintosh HD"));
        EXPECT_EQ(bookmark->volumeUuid, QString::fromLatin1(c.uuid));
        // On the start-up volume the path below the volume is the whole path.
        EXPECT_EQ(bookmark->pathBelowVolume(), QString::fromLatin1(c.path));
    }
}

// The sample must be non-empty first, since empty data is refused too and a missing file would
// then look like a pass. Checking the error text as well pins down which check refused the loop:
// an element of the path turned out not to be a text.
TEST(MacBookmark, RefusesAPathThatListsItself)
{
    const QByteArray loop = corpusFile(QStringLiteral("loop.book"));
    ASSERT_FALSE(loop.isEmpty());
    const Result<MacBookmark> bookmark = MacBookmark::fromData(loop);
    ASSERT_FALSE(bookmark);
    EXPECT_TRUE(bookmark.error().contains(QLatin1String("not a text"))) << qPrintable(bookmark.error());
}

// Cuts each sample at each length from 0 to one byte short of the whole, so empty input is covered
// too. The uncut sample must parse first; otherwise the refusals would say nothing about the cut.
TEST(MacBookmark, RefusesEveryTruncation)
{
    for (const char* name : { "sample1.book", "sample2.book", "sample3.book", "sample4.book" }) {
        const QByteArray data = corpusFile(QString::fromLatin1(name));
        ASSERT_TRUE(MacBookmark::fromData(data)) << name;
        for (qsizetype size = 0; size < data.size(); ++size)
            EXPECT_FALSE(MacBookmark::fromData(data.left(size))) << name << " cut at " << size;
    }
}

// Overwrites four bytes in little-endian order, whatever the alignment of the offset. There is no
// bounds check: at + 4 must not exceed the size of the data. The non-const data() detaches the
// array, so a copy that still shares its bytes with the sample is changed alone.
void putWord(QByteArray& data, qsizetype at, quint32 value)
{
    qToLittleEndian(value, data.data() + at);
}

TEST(MacBookmark, RefusesDamagedData)
{
    // Places in sample2.book: the header is 0x30 bytes; its table of contents
    // is at 0x1c0 (next table at 0x1cc, count at 0x1d0); the entry of the path
    // (key 0x1004) gives its offset at 0x1d8; the path array is at 0x78 (its
    // first element at 0x80), the first name, "Users", at 0x40; the offsets of
    // the volume URL and name are at 0x214 and 0x220.
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> damage;
    };
    // Positions passed to putWord count from the start of the file, but the offsets stored in the
    // data count from the end of the 0x30-byte header. So 0x190 written as the next table means
    // 0x190 + 0x30 = 0x1c0, the table itself; 0x10 means the text at 0x40, and 0x48 means the path
    // array at 0x78.
    const Case cases[] = {
        { "another magic", [](QByteArray& d) { d[0] = 'c'; } },
        { "total size past the end", [](QByteArray& d) { putWord(d, 4, quint32(d.size() + 1)); } },
        { "header past the end", [](QByteArray& d) { putWord(d, 12, 0xffff); } },
        { "header too short", [](QByteArray& d) { putWord(d, 12, 4); } },
        { "no table of contents", [](QByteArray& d) { putWord(d, 0x30, 0); } },
        { "table outside the data", [](QByteArray& d) { putWord(d, 0x30, 0xfffffff0); } },
        { "table without its magic", [](QByteArray& d) { putWord(d, 0x1c4, 0); } },
        { "table count past the end", [](QByteArray& d) { putWord(d, 0x1d0, 0x7fffffff); } },
        { "table that is its own next", [](QByteArray& d) { putWord(d, 0x1cc, 0x190); } },
        { "path outside the data", [](QByteArray& d) { putWord(d, 0x1d8, 0xfffffffc); } },
        { "path that is a text", [](QByteArray& d) { putWord(d, 0x1d8, 0x10); } },
        { "path length past the end", [](QByteArray& d) { putWord(d, 0x78, 0xffffffff); } },
        { "path length not in words", [](QByteArray& d) { putWord(d, 0x78, 0x0b); } },
        { "name outside the data", [](QByteArray& d) { putWord(d, 0x80, 0x7ffffff0); } },
        { "name that is its array", [](QByteArray& d) { putWord(d, 0x80, 0x48); } },
        { "name that is not UTF-8", [](QByteArray& d) { d[0x48] = char(0xff); } },
        { "name \"..\"",
            [](QByteArray& d) {
                // The length has to shrink along with the bytes: with the old length of 5 the name
                // would read "..ers", an ordinary name. Two bytes replace two, so nothing behind
                // them moves and the other offsets stay valid.
                putWord(d, 0x40, 2);
                d.replace(0x48, 2, "..");
            } },
        { "name holding \"/\"", [](QByteArray& d) { d[0x49] = '/'; } },
        { "no path", [](QByteArray& d) { putWord(d, 0x1d4, 0x1005); } },
        { "volume URL that is a text", [](QByteArray& d) { putWord(d, 0x214, 0x10); } },
        { "volume name that is an array", [](QByteArray& d) { putWord(d, 0x220, 0x48); } },
    };
    const QByteArray sample = corpusFile(QStringLiteral("sample2.book"));
    // Shows that the undamaged sample is accepted, so that each refusal below comes from the
    // damage done to it.
    ASSERT_TRUE(MacBookmark::fromData(sample));
    for (const Case& c : cases) {
        // Each case damages its own copy, so damage does not add up from one case to the next.
        QByteArray data = sample;
        c.damage(data);
        EXPECT_FALSE(MacBookmark::fromData(data)) << c.what;
    }
}

// A round trip through the writer and the parser. The accented name checks that text outside ASCII
// survives in the path and the URL, and the URL is expected to end in a slash although the volume
// path handed to the writer has none.
TEST(MacBookmark, ReadsWhatTheTestWriterWrites)
{
    const QByteArray data = test::MacBookmarkWriter::forPath(QStringLiteral("/Volumes/Média/Edit/Footage"),
        QStringLiteral("/Volumes/Média"), QStringLiteral("Média"),
        QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    const Result<MacBookmark> bookmark = MacBookmark::fromData(data);
    ASSERT_TRUE(bookmark) << qPrintable(bookmark.error());
    EXPECT_EQ(bookmark->pathComponents,
        QStringList({ QStringLiteral("Volumes"), QStringLiteral("Média"), QStringLiteral("Edit"),
            QStringLiteral("Footage") }));
    EXPECT_EQ(bookmark->volumeUrl, QStringLiteral("file:///Volumes/Média/"));
    EXPECT_EQ(bookmark->volumeUuid, QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
}

TEST(MacBookmark, TellsThePathBelowTheVolume)
{
    struct Case {
        const char* path;
        const char* volumePath;
        const char* volumeUrl;
        const char* below;
    };
    // The volume path is used first, with or without a trailing slash, then the volume URL, then
    // the /Volumes/name form of the path itself. A volume path must match whole components:
    // "/Volumes/Media" is a textual prefix of "/Volumes/Media 2/Edit", but cutting it off would
    // leave " 2/Edit", so the expected answer is "/Edit". A path that is the volume itself gives
    // "/", and one with no known volume is returned whole.
    const Case cases[] = {
        { "/Volumes/Media/Edit/Footage", "/Volumes/Media", "", "/Edit/Footage" },
        { "/Volumes/Media/Edit/Footage", "/Volumes/Media/", "", "/Edit/Footage" },
        { "/Volumes/Media/Edit/Footage", "", "file:///Volumes/Media/", "/Edit/Footage" },
        { "/Volumes/Media/Edit/Footage", "", "", "/Edit/Footage" },
        { "/Volumes/Media", "/Volumes/Media", "", "/" },
        { "/Users/editor/Movies", "/", "file:///", "/Users/editor/Movies" },
        { "/Volumes/Media 2/Edit", "/Volumes/Media", "", "/Edit" },
        { "/Users/editor/Movies", "", "", "/Users/editor/Movies" },
    };
    for (const Case& c : cases) {
        MacBookmark bookmark;
        // Skipping empty parts drops the one before the leading slash, so "/Volumes/Media" becomes
        // the two components "Volumes" and "Media".
        bookmark.pathComponents = QString::fromUtf8(c.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        bookmark.volumePath = QString::fromUtf8(c.volumePath);
        bookmark.volumeUrl = QString::fromUtf8(c.volumeUrl);
        EXPECT_EQ(bookmark.pathBelowVolume(), QString::fromUtf8(c.below)) << c.path << " on " << c.volumePath;
    }
}

TEST(MacBookmarkResolver, TellsTheVolumeByUuidElseByName)
{
    struct Case {
        const char* bookmarkPath;
        const char* bookmarkName;
        const char* bookmarkUuid;
        // This and the name below describe the mounted volume that the bookmark is compared with.
        const char* uuid;
        const char* name;
        bool same;
    };
    const char* uuid = "8A829A03-9B24-4085-8051-18978712E4BE";
    // Two full UUIDs settle the matter, ignoring case: equal ones match despite different names,
    // and different ones do not match despite equal names. When the mounted volume has a short id
    // such as "1234-ABCD", or none, the names are compared, again ignoring case. A bookmark
    // without a name takes it from a path under /Volumes; without that either, nothing matches,
    // not even a volume whose name is empty too.
    const Case cases[] = {
        { "/Volumes/Media/x", "Media", uuid, "8a829a03-9b24-4085-8051-18978712e4be", "Other", true },
        { "/Volumes/Media/x", "Media", uuid, "11111111-2222-3333-4444-555555555555", "Media", false },
        { "/Volumes/Media/x", "Media", uuid, "1234-ABCD", "MEDIA", true },
        { "/Volumes/Media/x", "Media", uuid, "", "Media", true },
        { "/Volumes/Media/x", "Media", "", "", "Other", false },
        { "/Volumes/Media/x", "", "", "", "Media", true },
        { "/Users/editor/x", "", "", "", "Media", false },
        { "/Users/editor/x", "", "", "", "", false },
    };
    for (const Case& c : cases) {
        MacBookmark bookmark;
        bookmark.pathComponents
            = QString::fromUtf8(c.bookmarkPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        bookmark.volumeName = QString::fromUtf8(c.bookmarkName);
        bookmark.volumeUuid = QString::fromUtf8(c.bookmarkUuid);
        EXPECT_EQ(
            MacBookmarkResolver::sameVolume(bookmark, QString::fromUtf8(c.uuid), QString::fromUtf8(c.name)),
            c.same)
            << c.bookmarkPath << " " << c.bookmarkName << " vs " << c.uuid << " " << c.name;
    }
}

// Writes the bookmark and parses it back, so the resolver is tested on what the parser yields
// rather than on fields set by hand. The path should lie under /Volumes/ followed by the volume
// name, as that is the volume path written.
MacBookmark bookmarkOf(const QString& path, const QString& volumeName)
{
    const QString volumePath = QStringLiteral("/Volumes/") + volumeName;
    return MacBookmark::fromData(test::MacBookmarkWriter::forPath(path, volumePath, volumeName)).value();
}

// A volume name no other test mounts at the same time: the volumes are
// looked for among all the disks mounted.
QString uniqueName(const QString& name)
{
    // Id128 is the form of 32 hex digits without braces or hyphens, so the name gets a space and 8
    // hex digits, as in "Media 1a2b3c4d".
    return name + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

TEST(MacBookmarkResolver, FindsTheTargetOnTheMountedVolumeOfThatName)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    const QString name = uniqueName(QStringLiteral("Media"));
    const auto media = test::ScratchMount::tmpfs(name);
    ASSERT_TRUE(media);
    ASSERT_TRUE(QDir().mkpath(media->filePath(QStringLiteral("Edit/Footage"))));
    // Read after the mount is made, as a table read earlier would not list the new volume.
    const MountTable mounts = MountTable::read().value();

    // The part below the volume, "/Edit/Footage", is looked up under the mount point of the
    // scratch volume, wherever that is; no /Volumes folder is needed here.
    EXPECT_EQ(MacBookmarkResolver::resolve(
                  bookmarkOf(QStringLiteral("/Volumes/%1/Edit/Footage").arg(name), name), QStringLiteral("/"), mounts),
        media->filePath(QStringLiteral("Edit/Footage")));
    // The folder is not on the volume, or no volume of that name is mounted.
    EXPECT_FALSE(MacBookmarkResolver::resolve(
        bookmarkOf(QStringLiteral("/Volumes/%1/Edit/Audio").arg(name), name), QStringLiteral("/"), mounts));
    // This name is never mounted, so the folder existing on the other scratch volume must not be
    // enough for a match.
    const QString other = uniqueName(QStringLiteral("Other"));
    EXPECT_FALSE(MacBookmarkResolver::resolve(
        bookmarkOf(QStringLiteral("/Volumes/%1/Edit/Footage").arg(other), other), QStringLiteral("/"), mounts));
    // A bookmark of the Mac's start-up disk is not looked for on this one.
    EXPECT_FALSE(MacBookmarkResolver::resolve(
        MacBookmark::fromData(corpusFile(QStringLiteral("sample1.book"))).value(), QStringLiteral("/"),
        mounts));
}

TEST(MacBookmarkResolver, PrefersTheVolumeOfWhatHoldsTheBookmark)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "needs root and mounts";
    const auto first = test::ScratchMount::tmpfs(QStringLiteral("Media"));
    const auto second = test::ScratchMount::tmpfs(QStringLiteral("Media"));
    ASSERT_TRUE(first && second);
    // Both volumes get the same folder and bear the same name, so neither can be told from the
    // other by name or content. Only the location passed to resolve is left to decide.
    for (const auto* mount : { first.get(), second.get() })
        ASSERT_TRUE(QDir().mkpath(mount->filePath(QStringLiteral("Footage"))));
    const MountTable mounts = MountTable::read().value();
    const MacBookmark bookmark
        = bookmarkOf(QStringLiteral("/Volumes/Media/Footage"), QStringLiteral("Media"));

    // Asked once for each volume: a resolver that simply took the first match in the mount table
    // would pass one of these checks and fail the other.
    EXPECT_EQ(MacBookmarkResolver::resolve(bookmark, second->mountPoint(), mounts),
        second->filePath(QStringLiteral("Footage")));
    EXPECT_EQ(MacBookmarkResolver::resolve(bookmark, first->mountPoint(), mounts),
        first->filePath(QStringLiteral("Footage")));
}

// Runs the fuzz entry point on each corpus file within the ordinary test run. Nothing is expected
// of the outcome, as the corpus holds both valid and broken bookmarks; what shows up here is a
// crash or a failed check inside the entry point.
TEST(MacBookmark, ReplaysTheFuzzSeedCorpus)
{
    const QDir corpus(QStringLiteral(QY_FUZZ_CORPUS "/mac_bookmark"));
    const QStringList files = corpus.entryList(QDir::Files);
    // Without this, a wrong corpus folder would give an empty list and the test would pass having
    // run nothing.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const QByteArray data = corpusFile(name);
        SCOPED_TRACE(name.toStdString());
        fuzz::runMacBookmark(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
}

} // namespace
} // namespace qy::platform
