/*
 * Drives CSVWriter through an in-memory buffer and through real paths, and compares the results
 * byte for byte. The buffer tests mostly go through writeLines, which builds the writer, runs the
 * caller's steps on it, closes it and returns the bytes. The path tests cover replacing a file,
 * reporting failed writes and folder names that are not UTF-8.
 */
#include "cleaning/csv_writer.h"

#include "platform/path_bytes.h"
#include "platform/safe_read.h"
#include "support/scratch_folder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

namespace qy {
namespace {

QByteArray writeLines(const std::function<void(CSVWriter&)>& body,
                      QStringConverter::Encoding encoding = QStringConverter::Utf8)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    CSVWriter writer(&buffer, encoding, QLatin1Char(','));
    body(writer);
    EXPECT_TRUE(writer.closeStream());
    return bytes;
}

TEST(CSVWriter, QuotesOnlyFieldsThatNeedIt)
{
    struct Case {
        QVariant field;
        QByteArray expected;
    };
    // Inner quotes are doubled and the whole field is wrapped, so say "hi" becomes "say ""hi""". A
    // comma, a newline or a lone carriage return also forces quotes; blanks and an accented letter
    // do not. A null QVariant gives an empty field.
    const Case cases[] = {
        { QStringLiteral("say \"hi\""), "\"say \"\"hi\"\"\"\n" },
        { QStringLiteral("a,b"), "\"a,b\"\n" },
        { QStringLiteral("two\nlines"), "\"two\nlines\"\n" },
        { QStringLiteral("cr\rhere"), "\"cr\rhere\"\n" },
        { QStringLiteral("  "), "  \n" },
        { QVariant(), "\n" },
        { QStringLiteral("Élan"), "\xC3\x89lan\n" },
        { 42, "42\n" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeLines([&](CSVWriter& w) { w.writeLineOfFields({ c.field }); }), c.expected)
            << c.field.toString().toStdString();
    }
}

TEST(CSVWriter, FirstLineGivesTheKeysOfDictionaryLines)
{
    const QByteArray bytes = writeLines([](CSVWriter& w) {
        w.writeField(QStringLiteral("Name"));
        w.writeField(QVariant());
        w.writeField(QStringLiteral("Size"));
        w.finishLine();
        // Column order comes from the first line, not from the dictionary: Size is given first
        // here, yet the line reads Lib,,10. The next dictionary has no matching key and still
        // yields the two commas of three empty columns.
        w.writeLineWithDictionary({ { "Size", 10 }, { "Name", "Lib" } });
        w.writeLineWithDictionary({ { "Other", "x" } });
        w.writeComment(QStringLiteral("first\nsecond"));
        w.writeLineOfFields({ "a", "b" });
    });
    EXPECT_EQ(bytes, "Name,,Size\nLib,,10\n,,\n#first\n#second\na,b\n");
}

TEST(CSVWriter, DictionaryBeforeAnyLineIsAProgrammingError)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    CSVWriter writer(&buffer, QStringConverter::Utf8, QLatin1Char(','));
    EXPECT_THROW(writer.writeLineWithDictionary({ { "a", 1 } }), std::logic_error);
}

TEST(CSVWriter, Utf16WritesTheMarkOnceAtTheStart)
{
    const QByteArray bytes = writeLines([](CSVWriter& w) {
        w.writeLineOfFields({ "a", "b" });
        w.writeLineOfFields({ "c" });
    }, QStringConverter::Utf16);
    const QByteArray mark = QByteArray::fromHex(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "fffe" : "feff");
    ASSERT_TRUE(bytes.startsWith(mark));
    EXPECT_EQ(bytes.count(mark), 1);
    EXPECT_EQ(QStringDecoder(QStringConverter::Utf16)(bytes), QStringLiteral("a,b\nc\n"));
}

TEST(CSVWriter, FileIsReplacedAndFailedWritesAreReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new content, so a file overwritten without being cut would show a
        // leftover tail.
        old.write("old content that is longer than the new one\n");
    }
    CSVWriter writer(path);
    writer.writeLineOfFields({ "x" });
    EXPECT_TRUE(writer.closeStream());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "x\n");

    CSVWriter unwritable(dir.filePath("no/such/folder/list.csv"));
    EXPECT_FALSE(unwritable.ok());
    EXPECT_FALSE(unwritable.writeLineOfFields({ "x" }));

    if (QFile::exists("/dev/full")) {
        CSVWriter full(QStringLiteral("/dev/full"));
        // About 1 MB in lines of 101 bytes. Writes to /dev/full fail for lack of space, but
        // buffering can delay that, so the result is checked at closeStream.
        for (int i = 0; i < 10000; ++i)
            full.writeLineOfFields({ QString(100, QLatin1Char('z')) });
        EXPECT_FALSE(full.closeStream());
        EXPECT_FALSE(full.errorString().isEmpty());
    }
}

// A list exported into a folder whose name is not UTF-8 is written there,
// not in the folder its name reads as.
TEST(CSVWriter, WritesIntoAFolderWhoseNameIsNotUtf8)
{
    test::ScratchFolder dir;
    const QByteArray folder = dir.bytes() + "/Exports \xe9";
    // EF BF BD is U+FFFD, which a lossy UTF-8 decoding puts in place of the lone E9. A path
    // decoded that way would lead to this folder, so it must stay empty.
    const QByteArray decoy = dir.bytes() + "/Exports \xef\xbf\xbd";
    for (const QByteArray& made : { folder, decoy })
        ASSERT_EQ(::mkdir(made.constData(), 0755), 0);
    ASSERT_TRUE(CSVWriter::writeFile(platform::pathString(folder + "/list.csv"), { { "a", "b" } }));
    EXPECT_EQ(*platform::readRegularFile(platform::pathString(folder + "/list.csv"), 100), QByteArray("a,b\n"));
    EXPECT_TRUE(platform::folderEntries(platform::pathString(decoy))->isEmpty());
}

} // namespace
} // namespace qy
