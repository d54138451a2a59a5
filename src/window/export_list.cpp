/*
 * Turns the export records of a library, event or project into lines that can be shown, and writes
 * a re-linked file back. recordsOf fetches the records, and build filters them and looks on disk
 * for each exported file, so a line describes the moment it was built. Each line keeps a copy of
 * its record; relink later uses that copy to find the stored record again and add the re-link file
 * to it.
 */
#include "window/export_list.h"

#include "model/event_exports.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/export_aliases.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "platform/path_bytes.h"

#include <QFileInfo>

namespace qy {

namespace {

const QString kResultStr = QStringLiteral("resultStr");
const QString kAliasURL = QStringLiteral("aliasURL");

// A record without the key, or with an empty list, gives an empty string, which build takes as an
// export with no known place.
QString firstResult(const QVariantMap& record)
{
    return record.value(kResultStr).toList().value(0).toString();
}

QString lastComponent(const QString& path)
{
    // Empty sections are skipped, so a trailing slash does no harm: "/Movies/Trip/" gives "Trip".
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// The projects whose records the item lists.
std::vector<std::shared_ptr<ProjectInstance>> projectsOf(const RowItem& item)
{
    // The narrowest item wins: a project stands for itself, an event for its projects, a library
    // for the projects of all its events. An item whose pointers have all expired gives an empty
    // list.
    if (const auto project = item.project.lock())
        return { project };
    std::vector<std::shared_ptr<EventInstance>> events;
    if (const auto event = item.event.lock())
        events.push_back(event);
    else if (const auto library = item.library.lock())
        events = library->events();
    std::vector<std::shared_ptr<ProjectInstance>> projects;
    for (const std::shared_ptr<EventInstance>& event : events) {
        for (const std::shared_ptr<ProjectInstance>& project : event->projectList().projects())
            projects.push_back(project);
    }
    return projects;
}

} // namespace

QString ExportLine::title() const
{
    for (const QString& candidate :
         { record.value(QStringLiteral("title")).toString(),
           record.value(QStringLiteral("meta")).toMap().value(QStringLiteral("TITLE")).toString(),
           lastComponent(filePath), lastComponent(firstResult(record)),
           record.value(QStringLiteral("projectName")).toString() }) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return QString();
}

QString ExportLine::iconName() const
{
    return missing() ? QStringLiteral("picto-export-missing") : QStringLiteral("picto-") + type;
}

const QStringList& ExportList::listedTypes()
{
    static const QStringList types { QStringLiteral("facebook"), QStringLiteral("vimeo"), QStringLiteral("bd"),
                                     QStringLiteral("dvd"),      QStringLiteral("email"), QStringLiteral("export"),
                                     QStringLiteral("youtube"),  QStringLiteral("cnnireport") };
    return types;
}

QList<ExportLine> ExportList::build(const QVariantList& records, bool showMissing)
{
    QList<ExportLine> lines;
    for (const QVariant& value : records) {
        ExportLine line;
        line.record = value.toMap();
        line.type = line.record.value(QStringLiteral("type")).toString();
        // The match is exact, so a record without a type is dropped here too.
        if (!listedTypes().contains(line.type))
            continue;
        const QString result = firstResult(line.record);
        // With neither an address nor a path there is nothing to look up. The line stays
        // unchecked, so it never counts as missing and is listed whatever showMissing says.
        if (result.isEmpty()) {
            lines.append(line);
            continue;
        }
        const QUrl web(result);
        if (!web.scheme().isEmpty() && !web.host().isEmpty()) {
            line.url = web;
            // Vimeo answers the address of its settings page; the video is one level up.
            if (line.type == QLatin1String("vimeo") && web.fileName() == QLatin1String("settings"))
                line.url = web.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
            lines.append(line);
            continue;
        }
        const QString alias = platform::pathFromUrl(QUrl(line.record.value(kAliasURL).toString()));
        QString found;
        // A re-link file takes precedence over the recorded path. When it does not resolve, found
        // stays empty and the line is missing, with no return to the old path.
        if (!alias.isEmpty()) {
            line.testPath = alias;
            if (ExportAliases::resolves(alias))
                found = platform::canonicalPath(alias);
        } else {
            line.testPath = QUrl(result).isLocalFile() ? platform::pathFromUrl(QUrl(result)) : result;
            found = line.testPath;
        }
        line.checked = true;
        // Only lines already listed are compared, so the first record for a place wins. Web lines
        // have an empty testPath and do not match a file's.
        const bool duplicate = std::any_of(lines.cbegin(), lines.cend(),
                                           [&](const ExportLine& other) { return other.testPath == line.testPath; });
        if (duplicate)
            continue;
        if (!found.isEmpty() && platform::pathExists(found))
            line.filePath = found;
        if (!line.missing() || showMissing)
            lines.append(line);
    }
    return lines;
}

QVariantList ExportList::recordsOf(const RowItem& item)
{
    if (const auto project = item.project.lock())
        return project->exports();
    if (const auto event = item.event.lock()) {
        QVariantList records = EventExports::exports(*event);
        EventExports::sortNewestFirst(records);
        return records;
    }
    if (const auto library = item.library.lock())
        return library->exports();
    return {};
}

bool ExportList::hasExports(const RowItem& item)
{
    const auto library = item.library.lock();
    const auto event = item.event.lock();
    const auto project = item.project.lock();
    return (library && library->hasExports()) || (event && event->hasExports()) || (project && project->hasExports());
}

int ExportList::tableHeight(int lines)
{
    // 3 lines give 66; 15 give 19 * 15 + 9 = 294, and 20 would give 389 but are held at 294.
    return std::min(19 * lines + 9, 294);
}

QUrl ExportList::mailFor(const ExportLine& line)
{
    // Encoding the parts first keeps a title's own "&" from starting a new mail field: "A & B"
    // becomes "A%20%26%20B".
    const QByteArray subject = QUrl::toPercentEncoding(line.title());
    const QByteArray body = QUrl::toPercentEncoding(line.url.toString(QUrl::FullyEncoded));
    return QUrl::fromEncoded("mailto:?subject=" + subject + "&body=" + body);
}

QString ExportList::relinkFilePath(const ExportLine& line, const QString& aliasesFolder)
{
    const QString alias = platform::pathFromUrl(QUrl(line.record.value(kAliasURL).toString()));
    return alias.isEmpty() ? ExportAliases::aliasPathFor(line.testPath, aliasesFolder) : alias;
}

QString ExportList::exportedName(const QString& relinkFilePath)
{
    QString name = QFileInfo(relinkFilePath).fileName();
    // Colons stand for the slashes of a path in the re-link file's name: "Movies:Trip:clip.mov"
    // becomes "Movies/Trip/clip.mov", and the last part is "clip.mov".
    name.replace(QLatin1Char(':'), QLatin1Char('/'));
    return lastComponent(name);
}

Status ExportList::relink(const ExportLine& line, const QString& target, const QString& aliasesFolder,
                          const RowItem& item)
{
    const QString alias = relinkFilePath(line, aliasesFolder);
    // A file dialog gives a name that is not UTF-8 back with marks: the file on disk is linked.
    const Result<QString> onDisk = platform::pathOnDisk(target);
    if (!onDisk)
        return Status::failure(onDisk.error());
    const QString absoluteTarget = QFileInfo(*onDisk).absoluteFilePath();
    if (!platform::pathExists(absoluteTarget))
        return Status::failure(QObject::tr("%1 does not exist.").arg(target));
    // The link is changed before the record, so a failure here returns with the catalogue
    // untouched.
    if (const Status done = ExportAliases::repoint(alias, absoluteTarget, aliasesFolder); !done)
        return done;
    if (line.record.contains(kAliasURL))
        return Status();
    QVariantMap updated = line.record;
    updated.insert(kAliasURL, platform::fileUrl(alias).toString());
    for (const std::shared_ptr<ProjectInstance>& project : projectsOf(item)) {
        QVariantList records = project->exports();
        // The record is looked up by its whole value, because the line holds a copy and its list
        // may have merged several projects. The search ends at the first project that has it.
        const qsizetype at = records.indexOf(QVariant(line.record));
        if (at >= 0) {
            records[at] = updated;
            project->setExports(records);
            break;
        }
    }
    return Status();
}

} // namespace qy
