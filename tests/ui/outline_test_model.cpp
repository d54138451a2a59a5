/*
 * Builds sample row states for the outline tests, with fixed sizes, dates and texts so that a test
 * can compare exact strings. The builders that take a Reach turn it into one online flag for the
 * setters, so Offline and Missing differ at most in the icon. Helpers fill in sizes, bars and
 * checkboxes, and what a builder doesn't set stays at RowState's own default. States are returned
 * by value and OutlineTestModel::add stores a copy, so a change after adding must go through the
 * model's state().
 */
#include "outline_test_model.h"

#include "model/byte_count_format.h"

namespace qy::test {

namespace {

// Decimal gigabytes: the accessibility test reads 412 * kGB back as "412 GB". The ull suffix keeps
// the product in 64 bits, as 412,000,000,000 doesn't fit in 32.
constexpr uint64_t kGB = 1000ull * 1000 * 1000;

// Returns one of the three texts whole; nothing is appended to a base name. A value outside the
// enumerators falls through the switch and gets the online text.
QString suffix(Reach reach, const QString& online, const QString& offline, const QString& missing)
{
    switch (reach) {
    case Reach::Online: return online;
    case Reach::Offline: return offline;
    case Reach::Missing: return missing;
    }
    return online;
}

// The total arrives twice, as a number for the text and inside bar, and the two are not compared,
// so callers must pass the same value in both. A row that isn't online still gets its figures;
// only the flag beside them changes.
void fillSizes(RowState& row, uint64_t total, const BarGraphValues& bar, bool online)
{
    row.setModified(QDateTime(QDate(2026, 3, 14), QTime(9, 41)), online);
    row.setTotalSize(formatFileByteCount(total), online);
    row.barGraph = bar;
    row.barGraphAccessible = online;
}

// Works in two passes whose order matters: the first puts each kind at state 0, with Shared alone
// turned off, and the second overrides the kinds listed. The other way round, the reset would wipe
// the listed states. In the library row, Render at 1 reads as ticked and HQ at -1 as mixed, while
// Proxy and Flow stay at 0. Listing Shared would turn its box on.
void fillCheckboxes(RowState& row, bool online, std::initializer_list<std::pair<GeneratedMediaKind, int>> states)
{
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        row.setCheckbox(kind, kind != GeneratedMediaKind::Shared, online, 0);
    for (const auto& [kind, state] : states)
        row.setCheckbox(kind, true, online, state);
}

} // namespace

// Fractions are parts of total and are neither summed nor checked here. In the media folder row,
// 0.4 kept and 0.2 deleted of 220 GB make 88 and 44 GB, which agrees with its gain figures of 44
// and 132 GB.
BarGraphValues barValues(uint64_t total, std::initializer_list<std::pair<GeneratedMediaKind, double>> kept,
                         std::initializer_list<std::pair<GeneratedMediaKind, double>> deleted)
{
    BarGraphValues values;
    values.totalSize = total;
    for (const auto& [kind, fraction] : kept)
        values.kept[kind] = fraction;
    for (const auto& [kind, fraction] : deleted)
        values.deleted[kind] = fraction;
    return values;
}

// The accessibility test compares this row's label, total and gain word for word, so a change here
// needs the same change there.
RowState libraryRow(const QString& name, Reach reach)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(suffix(reach, QStringLiteral("library"), QStringLiteral("library-disconnected"),
                       QStringLiteral("library-introuvable")));
    row.setName(name, online, online);
    row.setLabel(QStringLiteral("12 events, 31 projects on Media RAID"), online);
    row.setCommentImage(online ? QStringLiteral("comment-on") : QStringLiteral("comment-offsansplus"));
    row.setExportsImage(QStringLiteral("shared-on"));
    fillSizes(row, 412 * kGB,
              barValues(412 * kGB,
                        { { GeneratedMediaKind::HQ, 0.18 }, { GeneratedMediaKind::Proxy, 0.07 },
                          { GeneratedMediaKind::Flow, 0.02 }, { GeneratedMediaKind::Shared, 0.04 } },
                        { { GeneratedMediaKind::Render, 0.21 } }),
              online);
    fillCheckboxes(row, online, { { GeneratedMediaKind::Render, 1 }, { GeneratedMediaKind::HQ, -1 } });
    // Written by hand, not computed from the bar: 0.21 of 412 GB is about 86 GB, and Render, HQ,
    // Proxy and Flow together, 0.48, come close to 199 GB. Shared's 0.04 is left out of that sum.
    row.setGain(formatGain(86 * kGB, 199 * kGB), online);
    row.setOpenInFinalCutButton(online);
    row.setExternalMediaButton(online, QStringLiteral("picto-alerte"));
    row.setDisclosureImages(QStringLiteral("pictos-closed"), QStringLiteral("pictos-opened"));
    // Stays enabled when the library is offline or missing, unlike the menus of cache, event and
    // media folder rows.
    row.setMenuEnabled(true);
    return row;
}

RowState cacheRow(const QString& name, Reach reach)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(suffix(reach, QStringLiteral("cache"), QStringLiteral("cache-disconnected"),
                       QStringLiteral("cache-introuvable")));
    row.setName(name, false, online);
    row.setLabel(QStringLiteral("Cache of Wedding 2026 on Scratch SSD"), online);
    fillSizes(row, 96 * kGB,
              barValues(96 * kGB, { { GeneratedMediaKind::Render, 0.62 }, { GeneratedMediaKind::Flow, 0.05 } }),
              online);
    // An empty list leaves the boxes at state 0. The bar has no deleted part either, which goes
    // with the first gain figure of 0.
    fillCheckboxes(row, online, {});
    row.setGain(formatGain(0, 64 * kGB), online);
    row.setDisclosureImages(QStringLiteral("pictos-closed"), QStringLiteral("pictos-opened"));
    row.setMenuEnabled(online);
    return row;
}

// inCache changes only the icon, and only online; offline and missing events share one icon.
RowState eventRow(const QString& name, Reach reach, bool inCache)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(online ? (inCache ? QStringLiteral("event-cache") : QStringLiteral("event"))
                       : QStringLiteral("event-introuvable-or-disconnected"));
    row.setName(name, online, online);
    InfoText info;
    auto internal = std::make_shared<MediaLinkInfo>();
    internal->title = QStringLiteral("Internal media for Wedding 2026");
    internal->filenames = { QStringLiteral("A001.mov") };
    // The order of the pieces counts: internal media is 0, the separator 1 and external media 2,
    // and the accessibility test expects 2 from a press on the external link. A piece put in
    // earlier would shift that number.
    info.append(QStringLiteral("14 internal media"), false, internal);
    info.append(QStringLiteral(", "));
    info.append(QStringLiteral("3 external media"), true, std::make_shared<MediaLinkInfo>());
    row.setInfoText(info, online);
    row.setCommentImage(QStringLiteral("comment-off"));
    // The accessibility test expects the exports button to be disabled on this row, and enabled on
    // the library row, which uses shared-on.
    row.setExportsImage(QStringLiteral("shared-off"));
    fillSizes(row, 38 * kGB,
              barValues(38 * kGB, { { GeneratedMediaKind::HQ, 0.3 }, { GeneratedMediaKind::Proxy, 0.1 } },
                        { { GeneratedMediaKind::Render, 0.15 } }),
              online);
    fillCheckboxes(row, online, { { GeneratedMediaKind::Render, 1 } });
    row.setGain(formatGain(6 * kGB, 20 * kGB), online);
    row.setExternalMediaButton(false, QString());
    row.setDisclosureImages(QStringLiteral("pictos-closed"), QStringLiteral("pictos-opened"));
    row.setMenuEnabled(online);
    return row;
}

RowState projectRow(const QString& name, Reach reach)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(online ? QStringLiteral("project") : QStringLiteral("project-introuvable-or-disconnected"));
    row.setName(name, false, online);
    row.setLabel(QStringLiteral("1920x1080 25p, 00:04:12"), online);
    row.setCommentImage(QStringLiteral("comment-on"));
    row.setExportsImage(QStringLiteral("shared-on"));
    // Set directly, since fillSizes would also give the project a total and a bar.
    row.setModified(QDateTime(QDate(2026, 3, 12), QTime(18, 2)), online);
    return row;
}

RowState mediaFolderRow(const QString& name, Reach reach)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(suffix(reach, QStringLiteral("mediasfolder"), QStringLiteral("mediasfolder-disconnected"),
                       QStringLiteral("mediasfolder-introuvable")));
    row.setName(name, false, online);
    row.setLabel(QStringLiteral("Media folder of Wedding 2026 on Archive"), online);
    // Total and bar are set without fillSizes, so no modification date is filled in.
    row.setTotalSize(formatFileByteCount(220 * kGB), online);
    row.barGraph = barValues(220 * kGB, { { GeneratedMediaKind::HQ, 0.4 } }, { { GeneratedMediaKind::Proxy, 0.2 } });
    row.barGraphAccessible = online;
    fillCheckboxes(row, online, { { GeneratedMediaKind::Proxy, 1 } });
    row.setGain(formatGain(44 * kGB, 132 * kGB), online);
    row.setDisclosureImages(QStringLiteral("pictos-closed"), QStringLiteral("pictos-opened"));
    row.setMenuEnabled(online);
    return row;
}

RowState mediaFolderEventRow(const QString& name, Reach reach)
{
    // Starts from a finished media folder row, so the 220 GB total, the bar, the ticked Proxy box
    // and the gain follow any change made there. The icon and label must be set after this call to
    // replace the folder's.
    RowState row = mediaFolderRow(name, reach);
    const bool online = reach == Reach::Online;
    row.setIcon(online ? QStringLiteral("event-cache") : QStringLiteral("event-introuvable-or-disconnected"));
    row.setLabel(QStringLiteral("Generated media of the event Ceremony"), online);
    return row;
}

RowState externalMediaRow(const QString& name, Reach reach)
{
    const bool online = reach == Reach::Online;
    RowState row;
    row.setIcon(suffix(reach, QStringLiteral("files"), QStringLiteral("files-disconnected"),
                       QStringLiteral("files-introuvable")));
    row.setName(name, false, online);
    InfoText info;
    info.append(QStringLiteral("128 files"), false, std::make_shared<MediaLinkInfo>());
    info.append(QStringLiteral(" on Camera Cards"));
    row.setInfoText(info, online);
    row.setTotalSize(formatFileByteCount(640 * kGB), online);
    // A total with no parts: the kept list is empty and the deleted one defaults to empty.
    row.barGraph = barValues(640 * kGB, {});
    row.barGraphAccessible = online;
    return row;
}

// Takes no Reach: the flags are fixed at false, and only icon, name and label are filled in.
RowState placeholderRow(const QString& name)
{
    RowState row;
    row.setIcon(QStringLiteral("cache-disconnected"));
    row.setName(name, false, false);
    row.setLabel(QStringLiteral("Unknown location"), false);
    return row;
}

} // namespace qy::test
