/*
 * Turns catalogue items into lists of text fields and hands them to CSVWriter. rows() gives each
 * displayed item to row(), which asks typeOf() for a label first and yields no fields when there
 * is none. write() puts header() in front of lines already built, so the rows must come in without
 * one. Only position ties a value to its title: a column added, moved or removed in header() must
 * change at the same place in row().
 */
#include "catalogue/list_export.h"

#include "catalogue/item_kinds.h"
#include "cleaning/csv_writer.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_media_folder.h"
#include "model/volume.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

namespace qy::ListExport {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("ListExport", text); }

// Decimal megabytes with two decimals, in the user's locale.
QString megabytes(uint64_t bytes) { return QLocale().toString(static_cast<double>(bytes) / 1'000'000.0, 'f', 2); }

// The empty string for an unlisted kind is what makes row() leave the item out.
QString typeOf(const RootItem& item)
{
    if (ItemKinds::isExactLibrary(item))
        return tr("Library");
    if (ItemKinds::isExactCache(item))
        return tr("Cache");
    if (ItemKinds::isExactMediaFolder(item))
        return tr("Media Folder");
    if (ItemKinds::isExactExternalMediaGroup(item))
        return tr("External Media");
    return {};
}

// The tests run in order and the first that holds decides; with none, the column stays blank.
QString stateOf(const RootItem& item)
{
    if (item.onlineState())
        return tr("Connected");
    if (item.offlineState())
        return tr("Disconnected");
    if (item.missingState())
        return tr("Missing");
    return {};
}

} // namespace

QStringList header()
{
    return { tr("Type"), tr("State"), tr("Volume"), tr("Folder"), tr("Filename"), tr("Info"), tr("Modification Date"),
        tr("Total Size (MB)"), tr("Potential Gain (MB)") };
}

// Groups and media folders are told apart first, since they fill other columns than the items that
// end in a bundle name.
std::optional<QStringList> row(const RootItem& item)
{
    const QString type = typeOf(item);
    if (type.isEmpty())
        return std::nullopt;
    const auto volume = item.volume();
    QString folder;
    QString filename;
    QString info;
    QDateTime modified;
    if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item)) {
        info = tr("%1 external media").arg(group->fileReferences().size());
    } else if (const auto* mediaFolder = dynamic_cast<const MediaFolderInstance*>(&item)) {
        const auto physical = mediaFolder->physicalMediaFolder();
        folder = (physical ? physical->pathFromMountPoint() : QString()) + QLatin1Char('/');
        modified = mediaFolder->lastModified();
    } else {
        const QString path = item.pathFromMountPoint();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // "Films/Show.v2.fcpbundle" gives folder "Films/" and filename "Show.v2": only the last
        // extension goes. Without a slash the index is -1, which max() raises to 0, so the folder
        // becomes "/" and the whole path is taken as the name.
        folder = path.left(std::max<qsizetype>(slash, 0)) + QLatin1Char('/');
        filename = QFileInfo(path.mid(slash + 1)).completeBaseName();
        if (const auto* library = dynamic_cast<const LibraryInstance*>(&item))
            modified = library->lastModified();
    }
    // Same order as header(). An item without a volume or a valid date gets blank fields, so the
    // later columns keep their places.
    return QStringList { type, stateOf(item), volume ? volume->displayName() : QString(), folder, filename, info,
        modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString(),
        megabytes(item.totalSizeForSort()), megabytes(item.potentialGainForSort()) };
}

std::vector<QStringList> rows(const std::vector<std::shared_ptr<RootItem>>& displayed)
{
    std::vector<QStringList> lines;
    for (const auto& item : displayed) {
        if (auto fields = row(*item))
            lines.push_back(std::move(*fields));
    }
    return lines;
}

Status write(const QString& path, const std::vector<QStringList>& rows)
{
    std::vector<QStringList> lines { header() };
    lines.insert(lines.end(), rows.begin(), rows.end());
    return CSVWriter::writeFile(path, lines);
}

} // namespace qy::ListExport
