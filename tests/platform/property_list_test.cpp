/*
 * Checks that property lists survive being written and read in XML and binary form, and that unfit
 * values or input come back as an error in the Result. Round trips start from the sample map of
 * everyKind() and go through propertyListData() and propertyListFromData(), or through
 * writePropertyList() and readPropertyList() when a file is involved. Malformed binary lists are
 * put together byte by byte with binaryPlist() and array(), because the writer gives no way to ask
 * for them. Two tests also need data from outside: a saved list under QY_TEST_DATA and the seeds
 * under QY_FUZZ_CORPUS.
 */
#include "platform/property_list.h"

#include "../../fuzz/fuzz_entry_points.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace qy::platform {
namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// One value of every kind, nested.
QVariantMap everyKind()
{
    // Empty containers sit inside another container here, and the list mixes types, so a writer
    // that drops empty values or expects lists of one type fails the comparison.
    QVariantMap inner;
    inner.insert(QStringLiteral("empty list"), QVariantList());
    inner.insert(QStringLiteral("empty map"), QVariantMap());
    inner.insert(QStringLiteral("list"), QVariantList { QStringLiteral("a"), qint64(1), true, QVariantMap { { QStringLiteral("k"), 2.5 } } });

    QVariantMap map;
    map.insert(QStringLiteral("string"), QStringLiteral("Événement 11-30-25 ✓"));
    map.insert(QStringLiteral("empty string"), QString(""));
    map.insert(QStringLiteral("zero"), qint64(0));
    map.insert(QStringLiteral("negative"), qint64(-42));
    map.insert(QStringLiteral("int64 max"), std::numeric_limits<qint64>::max());
    map.insert(QStringLiteral("int64 min"), std::numeric_limits<qint64>::min());
    // This is 2^63 + 1, two above INT64_MAX, so it has to be read back as quint64.
    map.insert(QStringLiteral("uint64 above int64"), quint64(0x8000000000000001ull));
    map.insert(QStringLiteral("uint64 max"), std::numeric_limits<quint64>::max());
    // 0.1 has no exact binary form, so the XML text has to carry enough digits for the same double
    // to come back.
    map.insert(QStringLiteral("real"), 0.1);
    map.insert(QStringLiteral("large real"), -1e300);
    map.insert(QStringLiteral("true"), true);
    map.insert(QStringLiteral("false"), false);
    // Whole seconds only: this map also goes through XML, whose dates have no fraction.
    map.insert(QStringLiteral("date"), utc(2025, 11, 30, 18, 50, 33));
    map.insert(QStringLiteral("date before 2001"), utc(1999, 5, 5, 12, 0, 0));
    // The length is given because the data begins with a zero byte, which would end a C string:
    // three escaped bytes and six characters make 9.
    map.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff bytes", 9));
    map.insert(QStringLiteral("nested"), inner);
    return map;
}

class PropertyListRoundTrip : public ::testing::TestWithParam<PlistFormat> { };

TEST_P(PropertyListRoundTrip, KeepsEveryKindOfValueAndItsType)
{
    const QVariantMap original = everyKind();
    const Result<QByteArray> data = propertyListData(original, GetParam());
    ASSERT_TRUE(data) << data.error().toStdString();
    // Reading takes no format argument, so a list written in the wrong format would still pass the
    // comparison below. The first bytes show which format was really written.
    EXPECT_TRUE(data->startsWith(GetParam() == PlistFormat::Binary ? "bplist00" : "<?xml"));

    const Result<QVariant> read = propertyListFromData(*data);
    ASSERT_TRUE(read) << read.error().toStdString();
    const QVariantMap map = read->toMap();
    // QVariant compares numbers of different types by value, so an integer that changed its type
    // would still pass here. The typeId() checks below catch that.
    EXPECT_EQ(map, original);
    // Integers come back as qint64, and as quint64 only above INT64_MAX.
    EXPECT_EQ(map.value(QStringLiteral("negative")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("int64 min")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("uint64 max")).typeId(), QMetaType::ULongLong);
    // QDateTime equality compares moments, so a date read back as local time would pass the map
    // comparison as well.
    EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip, ::testing::Values(PlistFormat::Xml, PlistFormat::Binary));

TEST(PropertyList, BinaryKeepsMillisecondsAndUids)
{
    // Dates are seconds since 2001 as a real in binary lists, also before 2001.
    const QVariantList original { utc(2026, 12, 12, 7, 0, 0, 250), utc(2000, 12, 31, 23, 59, 50, 500),
                                  QVariant::fromValue(PlistUid { 7 }) };
    // The second date lies 9.5 seconds before the start of 2001, so it is stored as -9.5. The
    // halves and quarters used here are exact in a double.
    const Result<QByteArray> data = propertyListData(original, PlistFormat::Binary);
    ASSERT_TRUE(data);
    const Result<QVariant> read = propertyListFromData(*data);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toList(), original);
    // value<PlistUid>() gives a default PlistUid when the variant holds an unrelated type, so
    // getting 7 shows that the type was kept too.
    EXPECT_EQ(read->toList().at(2).value<PlistUid>().value, 7u);
}

// Lists written before read alike, and are written again byte for byte.
TEST(PropertyList, BinaryListsKeepTheirBytes)
{
    // The saved file holds exactly this map. A value added to everyKind() or here makes the test
    // fail until the file matches again.
    QVariantMap original = everyKind();
    const QString text = QStringLiteral("a string of more than fifteen characters, written twice");
    // 300 does not fit in one byte, so two widths of uid are covered, and 7 comes twice to fix how
    // a repeated value is written.
    original.insert(QStringLiteral("uids"),
        QVariantList { QVariant::fromValue(PlistUid { 7 }), QVariant::fromValue(PlistUid { 300 }),
            QVariant::fromValue(PlistUid { 7 }) });
    original.insert(QStringLiteral("long text"), text);
    original.insert(QStringLiteral("long text again"), text);
    // 300 bytes is too long for the length to fit in the marker byte or in a one-byte count.
    original.insert(QStringLiteral("long data"), QByteArray(300, 'x'));
    QFile file(QStringLiteral(QY_TEST_DATA "/property-lists/every-kind.bplist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // QVariantMap iterates in key order, so the bytes do not depend on the order of the inserts
    // above. They do depend on the order in which the writer numbers its objects and on how it
    // treats equal ones.
    EXPECT_EQ(propertyListData(original, PlistFormat::Binary).value(), saved);
    EXPECT_EQ(propertyListFromData(saved).value(), original);
}

TEST(PropertyList, BinaryListsOfManyObjectsUseWideReferences)
{
    // Above 65,536 objects libplist writes three-byte offsets and references.
    QVariantList list;
    // Each string is different, so a writer that stores equal values once still ends up with
    // 70,001 objects: the strings and the list.
    for (int i = 0; i < 70000; ++i)
        list.append(QString::number(i));
    const Result<QByteArray> data = propertyListData(list, PlistFormat::Binary);
    ASSERT_TRUE(data);
    const Result<QVariant> read = propertyListFromData(*data);
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->toList(), list);
}

TEST(PropertyList, ReadsXmlWrittenByOtherTools)
{
    // The raw string starts right at the declaration, since XML allows nothing before it, not even
    // a line break.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>libraryID</key>
	<string>5D0E6B1C-2F44-4C8A-9B0E-0123456789AB</string>
	<key>libraryFileID</key>
	<integer>18446744073709551615</integer>
	<key>offset</key>
	<integer>-1</integer>
	<key>modified</key>
	<date>2025-11-30T18:50:33Z</date>
	<key>blob</key>
	<data>AAEC</data>
	<key>uid</key>
	<dict><key>CF$UID</key><integer>3</integer></dict>
</dict>
</plist>
)";
    const Result<QVariant> read = propertyListFromData(xml);
    ASSERT_TRUE(read) << read.error().toStdString();
    const QVariantMap map = read->toMap();
    EXPECT_EQ(map.value(QStringLiteral("libraryID")).toString(), QStringLiteral("5D0E6B1C-2F44-4C8A-9B0E-0123456789AB"));
    // The number in the file is 2^64 - 1, which a reader that parses signed 64-bit integers would
    // lose.
    EXPECT_EQ(map.value(QStringLiteral("libraryFileID")).toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(map.value(QStringLiteral("offset")).toLongLong(), -1);
    EXPECT_EQ(map.value(QStringLiteral("modified")).toDateTime(), utc(2025, 11, 30, 18, 50, 33));
    // AAEC is base64 for the three bytes 0, 1, 2.
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01\x02", 3));
    // In XML a uid is only a dictionary with the key CF$UID, and it is read as that dictionary,
    // not as a PlistUid.
    EXPECT_EQ(map.value(QStringLiteral("uid")).toMap().value(QStringLiteral("CF$UID")).toLongLong(), 3);
}

TEST(PropertyList, WritesFilesAtomicallyAndReadsThemBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    // The second write goes to the same path with a smaller list in the other format, so anything
    // left of the first would show when it is read.
    ASSERT_TRUE(writePropertyList(path, everyKind(), PlistFormat::Binary));
    ASSERT_TRUE(writePropertyList(path, QVariantMap { { QStringLiteral("cacheFolderName"), QStringLiteral("c") } }, PlistFormat::Xml));
    // Hidden files are listed too, so a temporary file left beside the target fails the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Settings.plist") });
    const Result<QVariant> read = readPropertyList(path);
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->toMap().value(QStringLiteral("cacheFolderName")).toString(), QStringLiteral("c"));

    // A failed write leaves the previous file as it was.
    EXPECT_FALSE(writePropertyList(path, QVariant::fromValue(QPoint(1, 2)), PlistFormat::Xml));
    EXPECT_TRUE(readPropertyList(path));
    // The folder is not created on the way: writing into a missing one is an error.
    EXPECT_FALSE(writePropertyList(dir.filePath(QStringLiteral("missing/Settings.plist")), everyKind(), PlistFormat::Xml));
}

TEST(PropertyList, ReadingFailsCleanlyOnMissingAndHugeFiles)
{
    QTemporaryDir dir;
    const Result<QVariant> missing = readPropertyList(dir.filePath(QStringLiteral("none.plist")));
    ASSERT_FALSE(missing);
    // The message has to name the file, since the caller gets nothing else to tell which one
    // failed.
    EXPECT_TRUE(missing.error().contains(QStringLiteral("none.plist")));

    QFile huge(dir.filePath(QStringLiteral("huge.plist")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // With a valid header the file passes for a binary list at first sight. The check for "larger"
    // below shows that its size was the reason for the refusal.
    huge.write("bplist00");
    ASSERT_TRUE(huge.resize(kMaxPropertyListBytes + 100)); // sparse
    huge.close();
    const Result<QVariant> read = readPropertyList(huge.fileName());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().contains(QStringLiteral("larger"))) << read.error().toStdString();
}

TEST(PropertyList, RefusesValuesWithoutPropertyListForm)
{
    // A value without a form is refused at the top and also inside a list, so the writer has to
    // pass on errors from nested values.
    const QVariant cases[] = {
        QVariant(),
        QVariant::fromValue(QPoint(1, 2)),
        QVariantList { QVariant() },
        QDateTime(),
    };
    for (const QVariant& value : cases) {
        for (PlistFormat format : { PlistFormat::Xml, PlistFormat::Binary })
            EXPECT_FALSE(propertyListData(value, format)) << value.typeName();
    }

    // XML cannot hold control characters or lone surrogates, and libplist
    // stores XML dates as 32-bit seconds; binary lists hold all of them.
    const QVariantList xmlOnly {
        QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
        QString(QStringLiteral("NSKeyedAr") + QChar(0x0F) + QStringLiteral("hiver")),
        QString(QChar(0xD800)),
        QVariantMap { { QString(QChar(0x01)), 1 } },
        utc(1800, 1, 1, 0, 0, 0),
    };
    // Each of these fails as XML and has to survive a binary round trip. The year 1800 lies about
    // 6.3 billion seconds before 2001, beyond any 32-bit count.
    for (const QVariant& value : xmlOnly) {
        EXPECT_FALSE(propertyListData(value, PlistFormat::Xml)) << value.typeName();
        const Result<QByteArray> binary = propertyListData(value, PlistFormat::Binary);
        ASSERT_TRUE(binary);
        // The 1 in the map goes in as an int and is read as a qint64; they are equal because
        // QVariant compares numbers by value.
        EXPECT_EQ(*propertyListFromData(*binary), value);
    }
}

// A binary property list from raw objects: one-byte references and offsets
// unless the objects need more.
QByteArray binaryPlist(const QList<QByteArray>& objects, quint64 top = 0, int referenceSize = 1)
{
    // The parts follow in the order of the format: header, objects, offset table, 32-byte trailer.
    QByteArray data("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        // Taken before the object is added and counted from the start of the file, so the first
        // offset is 8, just after the header.
        offsets.append(quint64(data.size()));
        data += object;
    }
    const quint64 tableOffset = quint64(data.size());
    // The table comes after the objects, so its own offset is larger than any in it and a width
    // that holds it holds them all. With objects of 3, 2 and 2 bytes the offsets are 8, 11 and 13,
    // the table is at 15, and one byte is enough.
    const int offsetSize = tableOffset > 0xFFFF ? 4 : tableOffset > 0xFF ? 2 : 1;
    for (quint64 offset : offsets) {
        for (int i = offsetSize - 1; i >= 0; --i)
            data += char((offset >> (8 * i)) & 0xFF);
    }
    QByteArray trailer(32, '\0');
    trailer[6] = char(offsetSize);
    // This only declares the width. The caller has to have written the references inside the
    // objects in the same width.
    trailer[7] = char(referenceSize);
    // Writes a 64-bit number with its highest byte first, as the format stores all of its
    // integers.
    auto put = [&](int at, quint64 value) {
        for (int i = 0; i < 8; ++i)
            trailer[at + i] = char((value >> (8 * (7 - i))) & 0xFF);
    };
    put(8, quint64(objects.size()));
    // An index into the offset table, not a position in the file.
    put(16, top);
    put(24, tableOffset);
    return data + trailer;
}

QByteArray array(const QList<int>& references)
{
    // The low four bits hold the count, so this works for up to 14 references; 15 would mean that
    // a count follows. Each reference is one byte, so at most 255. array({ 1, 2 }) gives A2 01 02.
    QByteArray object(1, char(0xA0 | references.size()));
    for (int reference : references)
        object += char(reference);
    return object;
}

TEST(PropertyList, MalformedInputGivesAnErrorNeverACrash)
{
    // An array of the string "x" and the integer 5, 50 bytes in all. It has to be read without
    // error, or the damaged copies below would prove nothing.
    const QByteArray valid = binaryPlist({ array({ 1, 2 }), QByteArray("\x51x", 2), QByteArray("\x10\x05", 2) });
    ASSERT_TRUE(propertyListFromData(valid));

    QByteArray badTrailer = valid;
    badTrailer[badTrailer.size() - 32 + 6] = 9; // offsets of nine bytes
    QByteArray tableOutside = valid;
    // The last byte of the trailer is the low byte of the table offset, which goes from 15 to 240
    // in a file of 50 bytes.
    tableOutside[tableOutside.size() - 1] = char(0xF0);

    // 40 levels of arrays holding the next level twice: 2^40 values once expanded.
    QList<QByteArray> laughs;
    // Level i refers twice to object i + 1, so there is no cycle to detect. The whole file takes
    // just 203 bytes.
    for (int i = 0; i < 40; ++i)
        laughs.append(array({ i + 1, i + 1 }));
    laughs.append(QByteArray("\x10\x01", 2));

    QByteArray deepXml = "<plist>" + QByteArray("<array>").repeated(600) + QByteArray("</array>").repeated(600) + "</plist>";

    // Most binary cases break one rule in an otherwise sound list. D1 01 01 is a dictionary whose
    // key is object 1, an integer. 5F 10 7F announces 127 characters that are not there. 33 starts
    // a date, here with the double for infinity. 15 announces an integer of 2^5 = 32 bytes.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        { "empty", QByteArray() },
        { "text", QByteArray("hello") },
        { "header only", QByteArray("bplist00") },
        { "other binary version", QByteArray("bplist15") + valid.mid(8) },
        { "offsets of nine bytes", badTrailer },
        { "offset table outside the file", tableOutside },
        { "top object out of range", binaryPlist({ array({}) }, 5) },
        { "reference out of range", binaryPlist({ array({ 9 }) }) },
        { "array containing itself", binaryPlist({ array({ 0 }) }) },
        { "dictionary with a number key", binaryPlist({ QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x01", 2) }) },
        { "string longer than the file", binaryPlist({ QByteArray("\x5F\x10\x7F", 3) }) },
        { "unknown object type", binaryPlist({ QByteArray("\x70", 1) }) },
        { "date beyond any calendar", binaryPlist({ QByteArray("\x33\x7f\xf0\0\0\0\0\0\0", 9) }) },
        { "integer of 32 bytes", binaryPlist({ QByteArray("\x15", 1) + QByteArray(32, 'x') }) },
        { "expands without bound", binaryPlist(laughs) },
        { "xml not well formed", QByteArray("<plist><dict><key>a</key><string>b</dict></plist>") },
        { "xml nested too deeply", deepXml },
        { "xml without plist", QByteArray("<html><body/></html>") },
    };
    for (const auto& c : cases) {
        const Result<QVariant> read = propertyListFromData(c.data);
        EXPECT_FALSE(read) << c.name;
        // error() is asked for only when the read failed, because the check above does not stop
        // the test.
        EXPECT_TRUE(read || !read.error().isEmpty()) << c.name;
    }

    // Every truncation of a valid list fails.
    for (qsizetype size = 0; size < valid.size(); ++size)
        EXPECT_FALSE(propertyListFromData(valid.left(size))) << "truncated to " << size;
}

TEST(PropertyList, NestingIsLimited)
{
    auto nested = [](int depth) {
        QList<QByteArray> objects;
        for (int i = 0; i < depth; ++i) {
            // Written by hand because array() has one-byte references, which end at 255. nested(3)
            // gives A1 00 01, A1 00 02 and A0, so the empty array at the end counts as a level.
            QByteArray object("\xA1", 1);
            object += char((i + 1) >> 8);
            object += char((i + 1) & 0xFF);
            objects.append(i + 1 < depth ? object : QByteArray("\xA0", 1));
        }
        return binaryPlist(objects, 0, 2);
    };
    // The limit is inclusive: exactly kMaxPropertyListDepth arrays can be read, one more cannot.
    EXPECT_TRUE(propertyListFromData(nested(kMaxPropertyListDepth)));
    EXPECT_FALSE(propertyListFromData(nested(kMaxPropertyListDepth + 1)));
    EXPECT_FALSE(propertyListFromData(nested(20000)));

    // The writer has a limit too. The empty list is wrapped kMaxPropertyListDepth + 1 times, which
    // makes kMaxPropertyListDepth + 2 lists.
    QVariant value = QVariantList();
    for (int i = 0; i < kMaxPropertyListDepth + 1; ++i)
        value = QVariantList { value };
    EXPECT_FALSE(propertyListData(value, PlistFormat::Binary));
}

TEST(PropertyList, ReplaysTheFuzzSeedCorpus)
{
    const QDir corpus(QStringLiteral(QY_FUZZ_CORPUS "/property_list"));
    const QStringList files = corpus.entryList(QDir::Files);
    // Without this a wrong or empty corpus folder would pass, as the loop would have nothing to
    // run.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        SCOPED_TRACE(name.toStdString());
        fuzz::runPropertyList(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }
}

} // namespace
} // namespace qy::platform
