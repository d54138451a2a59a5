// Texts read from a library's files are bounded before they enter the
// catalogue, and each file's cuts are logged once, by its path.

#include "model/catalogue_text.h"

#include "logging/lg_log.h"
#include "logging/recording_logger.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using Limits = CatalogueText;

QString repeated(const QString& piece, qsizetype times)
{
    return piece.repeated(times);
}

TEST(CatalogueText, BoundsEachKindOfText)
{
    // Each clef takes two UTF-16 units, so after the single "x" an even limit falls inside a pair.
    // With a limit of 10, "x" and four clefs fill 9 units and the tenth would be half a clef,
    // hence MaxNameLength / 2 - 1 clefs.
    const QString clef = QStringLiteral("\U0001D11E"); // a surrogate pair
    const struct {
        const char* name;
        QString (*keep)(CatalogueText&, const QString&);
        QString text;
        QString expected;
    } cases[] = {
        { "short name", [](CatalogueText& t, const QString& s) { return t.name(s); }, QStringLiteral("Clip 1"),
            QStringLiteral("Clip 1") },
        { "long name", [](CatalogueText& t, const QString& s) { return t.name(s); }, repeated(QStringLiteral("n"), 100'000),
            repeated(QStringLiteral("n"), Limits::MaxNameLength) },
        { "name cut inside a surrogate pair", [](CatalogueText& t, const QString& s) { return t.name(s); },
            QStringLiteral("x") + repeated(clef, Limits::MaxNameLength),
            QStringLiteral("x") + repeated(clef, Limits::MaxNameLength / 2 - 1) },
        { "long note", [](CatalogueText& t, const QString& s) { return t.note(s); }, repeated(QStringLiteral("a"), 1'000'000),
            repeated(QStringLiteral("a"), Limits::MaxNoteLength) },
        { "path", [](CatalogueText& t, const QString& s) { return t.path(s); }, QStringLiteral("/Volumes/Disk/clip.mov"),
            QStringLiteral("/Volumes/Disk/clip.mov") },
        { "path longer than a path can be", [](CatalogueText& t, const QString& s) { return t.path(s); },
            QStringLiteral("/") + repeated(QStringLiteral("d/"), 3000), QString() },
        { "path of few characters but too many bytes", [](CatalogueText& t, const QString& s) { return t.path(s); },
            QStringLiteral("/") + repeated(QStringLiteral("\u00e9"), 2100), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps the count of cuts, and the share of the file already
        // used, from carrying over.
        CatalogueText text(QStringLiteral("/Disk/Library.fcpbundle/Event/CurrentVersion.fcpevent"));
        EXPECT_EQ(c.keep(text, c.text), c.expected);
        // A path that is refused counts as one cut, just like a text that is shortened.
        EXPECT_EQ(text.cuts(), c.text == c.expected ? 0 : 1);
    }
}

// Many texts each within bounds still stop at the file's share: the rest is
// left out rather than growing the catalogue.
TEST(CatalogueText, AFileGivesNoMoreThanItsShare)
{
    CatalogueText text(QStringLiteral("/Disk/Library.fcpbundle/Event/CurrentVersion.fcpevent"));
    const QString note = repeated(QStringLiteral("b"), Limits::MaxNoteLength);
    qsizetype kept = 0;
    for (int i = 0; i < 1000; ++i)
        kept += text.note(note).size();
    // The thousand notes together must exceed MaxFileLength for this to hold. The total is met
    // exactly, so a note that would overshoot is shortened to what is left instead of being
    // dropped whole.
    EXPECT_EQ(kept, Limits::MaxFileLength);
    EXPECT_GT(text.cuts(), 0);
    // Names and notes draw on the same share: once notes have used it up, even a four-letter name
    // comes back empty.
    EXPECT_EQ(text.name(QStringLiteral("late")), QStringLiteral(""));
}

TEST(CatalogueText, BoundsPropertyListValues)
{
    CatalogueText text(QStringLiteral("/Disk/ShareStatus.plist"));
    QVariantList many;
    for (int i = 0; i < 10'000; ++i)
        many.append(QStringLiteral("element %1").arg(i));
    // The string ends up inside twenty nested lists, each holding just the next one.
    QVariant deep = QStringLiteral("bottom");
    for (int i = 0; i < 20; ++i)
        deep = QVariantList { deep };
    const QVariantMap record {
        { QStringLiteral("title"), repeated(QStringLiteral("t"), 1'000'000) },
        { QStringLiteral("resultStr"), many },
        { QStringLiteral("blob"), QByteArray(1'000'000, 'x') },
        { QStringLiteral("deep"), deep },
        { QStringLiteral("count"), 7 },
        { QStringLiteral("small"), QByteArray("abc") },
    };
    const QVariantMap kept = text.value(record).toMap();
    EXPECT_EQ(kept.value(QStringLiteral("title")).toString().size(), Limits::MaxNoteLength);
    // A long list keeps its first elements and loses its tail, so "element 0" is still at the
    // front.
    EXPECT_EQ(kept.value(QStringLiteral("resultStr")).toList().size(), Limits::MaxElements);
    EXPECT_EQ(kept.value(QStringLiteral("resultStr")).toList().first(), QStringLiteral("element 0"));
    // Oversized bytes are removed together with their key, unlike the title, which is shortened.
    // Small byte arrays and numbers pass through unchanged.
    EXPECT_FALSE(kept.contains(QStringLiteral("blob")));
    EXPECT_EQ(kept.value(QStringLiteral("count")), 7);
    EXPECT_EQ(kept.value(QStringLiteral("small")), QByteArray("abc"));
    // Counts the lists by following first elements. An untouched value would give 20; an empty
    // list ends the walk, so one left where the nesting was cut is not counted.
    int depth = 0;
    for (QVariant v = kept.value(QStringLiteral("deep")); v.typeId() == QMetaType::QVariantList && !v.toList().isEmpty();
         v = v.toList().first())
        ++depth;
    EXPECT_LT(depth, 20);
}

TEST(CatalogueText, LogsTheCutsOfAFileOnceByItsPath)
{
    auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);
    const QString cut = QStringLiteral("/Disk/Library.fcpbundle/Settings.plist");
    const QString whole = QStringLiteral("/Disk/Library.fcpbundle/Event/CurrentVersion.fcpevent");
    {
        // The block ends the object's life before the log is read. One line naming all fifty cuts
        // cannot be written before the last of them, so the report has to wait until the object is
        // done.
        CatalogueText text(cut);
        for (int i = 0; i < 50; ++i)
            text.name(repeated(QStringLiteral("n"), 5000));
    }
    {
        CatalogueText text(whole);
        text.name(QStringLiteral("Clip"));
    }
    // Flushed while the logger is still attached, so that waiting lines reach it.
    LGLog::flushLog();
    LGLog::removeLogger(logger);
    // The filter matches the paths of both files, so a single line also proves that the file
    // without cuts logged nothing.
    const QStringList lines = logger->texts().filter(QStringLiteral("Disk/Library.fcpbundle"));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(cut));
    EXPECT_TRUE(lines.first().contains(QStringLiteral("50")));
}

} // namespace
} // namespace qy
