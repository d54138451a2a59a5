#include "model/optimized_media_records.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using State = OptimizedMediaRecord::OriginalState;

QString pathOf(const FolderAndName* path)
{
    return path ? path->path() : QStringLiteral("(none)");
}

// The keys of an archived record, in the order they are written.
QStringList keysOf(const platform::ArchiveDictionary& archived)
{
    QStringList keys;
    for (const auto& entry : archived.entries)
        keys.append(entry.first);
    return keys;
}

// A record gives back every field it was read with, absent ones absent, and
// archives them as they came, keys of another shape included; a copy is equal.
TEST(OptimizedMediaRecordTest, GivesBackEveryFieldAsGiven)
{
    const QString hq = QStringLiteral("/Volumes/Media/Lib.fcpbundle/Event/Transcoded Media/High Quality Media/A.mov");
    const QString original = QStringLiteral("/Volumes/Footage/Card 1/A.mov");
    const QVariantMap archived[] = {
        {},
        { { QStringLiteral("path"), hq }, { QStringLiteral("size"), QVariant::fromValue<quint64>(7) },
            { QStringLiteral("hqIsInternal"), true } },
        { { QStringLiteral("path"), QString() }, { QStringLiteral("hqIsInternal"), false },
            { QStringLiteral("hqAccessible"), false }, { QStringLiteral("originalState"), QStringLiteral("missing") } },
        { { QStringLiteral("path"), hq }, { QStringLiteral("originalPath"), original },
            { QStringLiteral("hqAccessible"), true }, { QStringLiteral("originalState"), QStringLiteral("offline") },
            { QStringLiteral("size"), QVariant::fromValue<quint64>(0xFFFF'FFFF'FFFFull) } },
        // Keys of another shape, and unknown ones, are kept as read.
        { { QStringLiteral("path"), 3 }, { QStringLiteral("originalState"), QStringLiteral("asleep") },
            { QStringLiteral("size"), -1 }, { QStringLiteral("colour"), QStringLiteral("red") } },
        { { QStringLiteral("originalState"), QStringLiteral("online") }, { QStringLiteral("originalPath"), original } },
    };
    for (const QVariantMap& map : archived) {
        SCOPED_TRACE(QStringList(map.keys()).join(u',').toStdString());
        const OptimizedMediaRecord record = OptimizedMediaRecord::fromArchive(map);
        EXPECT_EQ(record.toArchive().toMap(), map);
        // In the order a dictionary of them is written, each key once.
        EXPECT_EQ(keysOf(record.toArchive()), map.keys());
        const auto string = [&](const char* key) {
            const QVariant value = map.value(QLatin1String(key));
            return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("(none)");
        };
        EXPECT_EQ(pathOf(record.path()), string("path"));
        EXPECT_EQ(pathOf(record.originalPath()), string("originalPath"));
        const QVariant size = map.value(QStringLiteral("size"));
        EXPECT_EQ(record.size(),
            size.typeId() == QMetaType::ULongLong ? std::optional(size.toULongLong()) : std::nullopt);
        const auto flag = [&](const char* key) {
            const QVariant value = map.value(QLatin1String(key));
            return value.typeId() == QMetaType::Bool ? std::optional(value.toBool()) : std::nullopt;
        };
        EXPECT_EQ(record.hqIsInternal(), flag("hqIsInternal"));
        EXPECT_EQ(record.hqAccessible(), flag("hqAccessible"));
        const QString state = string("originalState");
        EXPECT_EQ(record.originalStateText(), state == QStringLiteral("asleep") || state == QStringLiteral("(none)") ? QString() : state);
        EXPECT_FALSE(record.withoutOriginal());
        const OptimizedMediaRecord copy = record;
        EXPECT_EQ(copy, record);
        EXPECT_EQ(copy.toArchive().toMap(), map);
    }
}

// A field set over a key read in another shape is archived once, as set,
// beside the keys it does not know.
TEST(OptimizedMediaRecordTest, AFieldSetOverAKeyOfAnotherShapeIsArchivedOnceAsSet)
{
    OptimizedMediaRecord record = OptimizedMediaRecord::fromArchive({ { QStringLiteral("path"), 3 },
        { QStringLiteral("size"), QStringLiteral("big") }, { QStringLiteral("colour"), QStringLiteral("red") } });
    record.setPath(QStringLiteral("/hq/A.mov"));
    const platform::ArchiveDictionary archived = record.toArchive();
    EXPECT_EQ(keysOf(archived), (QStringList { QStringLiteral("colour"), QStringLiteral("path"), QStringLiteral("size") }));
    EXPECT_EQ(archived.toMap().value(QStringLiteral("path")), QStringLiteral("/hq/A.mov"));
    EXPECT_EQ(archived.toMap().value(QStringLiteral("size")), QStringLiteral("big"));
}

// What the classification sets is changed and cleared field by field, and
// taken over by the record it was made from; the rest stays.
TEST(OptimizedMediaRecordTest, TakesTheClassificationAndKeepsTheRest)
{
    const QString original = QStringLiteral("/Volumes/Footage/A.mov");
    OptimizedMediaRecord kept = OptimizedMediaRecord::fromArchive({ { QStringLiteral("path"), QStringLiteral("/hq/A.mov") },
        { QStringLiteral("size"), 12 }, { QStringLiteral("hqIsInternal"), true } });
    OptimizedMediaRecord seen = kept;
    seen.setHQAccessible(true);
    seen.setWithoutOriginal(true);
    seen.setOriginalState(State::Offline);
    seen.setOriginalPath(original);
    EXPECT_FALSE(seen == kept);
    EXPECT_TRUE(kept.hasTheSamePathAs(seen));

    EXPECT_TRUE(kept.takeClassification(seen));
    EXPECT_EQ(kept, seen);
    EXPECT_FALSE(kept.takeClassification(seen)); // the same original's path again
    EXPECT_EQ(kept.originalState(), State::Offline);
    EXPECT_TRUE(kept.withoutOriginal());
    EXPECT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.hqIsInternal(), true);

    seen.setWithoutOriginal(false);
    seen.setOriginalState(State::Missing);
    seen.clearOriginalPath();
    EXPECT_TRUE(kept.takeClassification(seen));
    EXPECT_EQ(kept.originalPath(), nullptr);
    EXPECT_EQ(kept.originalState(), State::Missing);
    EXPECT_FALSE(kept.withoutOriginal());
    seen.setOriginalState(std::nullopt);
    EXPECT_EQ(seen.originalStateText(), QString());
    EXPECT_EQ(seen.toArchive().toMap(),
        (QVariantMap { { QStringLiteral("path"), QStringLiteral("/hq/A.mov") },
            { QStringLiteral("size"), QVariant::fromValue<quint64>(12) }, { QStringLiteral("hqIsInternal"), true },
            { QStringLiteral("hqAccessible"), true } }));

    OptimizedMediaRecord elsewhere = kept;
    elsewhere.setPath(QStringLiteral("/hq/B.mov"));
    EXPECT_FALSE(kept.hasTheSamePathAs(elsewhere));
    EXPECT_FALSE(kept.hasTheSamePathAs(OptimizedMediaRecord()));
}

} // namespace
} // namespace qy
