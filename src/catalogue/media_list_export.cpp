/*
 * Lists the original media of a library as text fields for CSVWriter. rows() walks the events
 * once, writing the internal files straight into the result and only collecting the external ones,
 * which several events may share. These become lines afterwards, sorted among themselves and
 * placed behind all internal lines. fields() lays out both sorts of line in the column order of
 * header(), and the sort relies on those positions too.
 */
#include "catalogue/media_list_export.h"

#include "cleaning/csv_writer.h"
#include "model/bundle_layout.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unordered_set>

namespace qy::MediaListExport {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("MediaListExport", text); }

// Volume, folder ("/" at the volume's root), name without extension, extension, location.
QStringList fields(const QString& volume, const QString& pathOnVolume, const QString& location)
{
    // "/Media/A/clip.v1.mov" has its last slash at 8 and gives "/Media/A/", "clip.v1" and "mov".
    // For "/clip.mov" the slash is at 0, so the folder is empty until the slash is added below.
    const qsizetype slash = pathOnVolume.lastIndexOf(QLatin1Char('/'));
    const QFileInfo name(pathOnVolume.mid(slash + 1));
    QString folder = pathOnVolume.left(std::max<qsizetype>(slash, 0));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return { volume, folder, name.completeBaseName(), name.suffix(), location };
}

} // namespace

QStringList header()
{
    return { tr("Volume"), tr("Folder"), tr("Filename"), tr("Extension"), tr("Location") };
}

std::vector<QStringList> rows(const LibraryInstance& library)
{
    const auto libraryVolume = library.volume();
    const QString volumeName = libraryVolume ? libraryVolume->displayName() : QString();
    std::vector<QStringList> lines;
    std::vector<std::shared_ptr<PhysicalExternalFile>> externals;
    std::unordered_set<const PhysicalExternalFile*> seen;
    for (const auto& event : library.events()) {
        // cleanPath() folds the doubled slashes that arise when one of the joined parts is empty
        // or brings its own.
        const QString originals = QDir::cleanPath(library.pathFromMountPoint() + QLatin1Char('/')
            + event->pathFromLibrary() + QLatin1Char('/') + BundleLayout::OriginalMedia);
        for (const QString& name : event->internalOriginalLeafnames())
            lines.push_back(fields(volumeName, originals + QLatin1Char('/') + name, tr("Internal")));
        // A reference whose file was never found again has nothing to list.
        for (const auto& reference : event->externalMedia().references(ExternalFileType::Original)) {
            auto file = reference ? reference->physicalFile() : nullptr;
            // Files are told apart by address. Keeping the shared pointer in `externals` holds
            // each file alive, so its address cannot pass to another file while `seen` is in use.
            if (file && seen.insert(file.get()).second)
                externals.push_back(std::move(file));
        }
    }
    std::vector<QStringList> externalLines;
    for (const auto& file : externals) {
        // A file without a group is still listed, with a blank volume and its own path alone.
        const auto group = file->physicalGroup();
        const auto volume = group ? group->volume() : nullptr;
        // The path on the volume: a media folder's files are kept below the folder.
        const QString path = joinPathComponent(group ? group->pathFromMountPoint() : QString(),
            file->pathFromPhysicalGroup());
        externalLines.push_back(fields(volume ? volume->displayName() : QString(), path, tr("External")));
    }
    // Folder, name, extension, then volume, so the same path on two disks has a settled order. The
    // comparison goes by character code: "Zoo" comes before "ant".
    std::sort(externalLines.begin(), externalLines.end(), [](const QStringList& a, const QStringList& b) {
        return std::tie(a[1], a[2], a[3], a[0]) < std::tie(b[1], b[2], b[3], b[0]);
    });
    lines.insert(lines.end(), externalLines.begin(), externalLines.end());
    return lines;
}

Status write(const QString& path, const std::vector<QStringList>& rows)
{
    std::vector<QStringList> lines { header() };
    lines.insert(lines.end(), rows.begin(), rows.end());
    return CSVWriter::writeFile(path, lines);
}

} // namespace qy::MediaListExport
