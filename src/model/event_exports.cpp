/*
 * Gathers share records from the folders on disk into a map by project identifier, then deals them
 * out to the event's projects. Finding the folder has three outcomes that must stay apart: a path
 * to read, an empty path that clears the exports, and nothing, which leaves the model untouched.
 * Records no project claims are dropped. The event's own flag is worked out last, from what the
 * projects then hold.
 */
#include "model/event_exports.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/cache_instance.h"
#include "model/catalogue_text.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/export_aliases.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/project_instance.h"
#include "platform/app_paths.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <map>

namespace qy {

namespace {

const QString kExportKey = QStringLiteral("export");

// The folder of share folders, or nothing when the exports cannot be told now
// (an external cache that is not there). An empty path: no shares.
std::optional<QString> sharesFolder(const EventInstance& event, const LibraryInstance& library)
{
    // Without an external cache the shares lie inside the event itself.
    if (!library.hasExternalCache())
        return event.fullPath() + QLatin1Char('/') + BundleLayout::SharedItems;
    const QString cachePath = library.cacheFilePath();
    // A cache that is away, for example on an unmounted disk, says nothing about the shares, so
    // the exports known so far must stay.
    if (cachePath.isEmpty() || !FileTree::factsOf(cachePath).exists)
        return std::nullopt;
    // A cache names its library by file number. On a mismatch its shares are not this event's, and
    // the empty path makes the caller clear the exports.
    if (CacheInstance::libraryFileIDForCacheAt(cachePath) != library.fileSystemFileNumber())
        return QString(); // the cache belongs to another library
    return cachePath + QLatin1Char('/') + event.pathFromLibrary() + QLatin1Char('/') + BundleLayout::SharedItems;
}

// The first word of "sourceFP": "AB12 7" gives "AB12". A missing or blank value gives an empty
// key.
QString projectKey(const QVariantMap& record)
{
    return record.value(QStringLiteral("sourceFP")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
}

// The records of one share folder, added to the lists by project key.
void readShareFolder(const QString& folder, const QString& aliasesFolder, std::map<QString, QVariantList>& byProject)
{
    const QString plistPath = folder + QLatin1Char('/') + BundleLayout::ShareStatusPlist;
    if (!FileTree::factsOf(plistPath).exists)
        return;
    const Result<QVariant> plist = platform::readPropertyList(plistPath);
    // A damaged list costs this share folder alone; the records of the others are still gathered.
    if (!plist || plist->typeId() != QMetaType::QVariantMap) {
        LGLogWarn("Cannot read the share status %@: %@", plistPath, plist ? QStringLiteral("not a dictionary") : plist.error());
        return;
    }
    const QVariantMap shares = plist->toMap();
    CatalogueText text(plistPath);
    for (auto it = shares.cbegin(); it != shares.cend(); ++it) {
        // Top-level values that are not lists, and elements that are not dictionaries, are passed
        // over without a message.
        if (it.value().typeId() != QMetaType::QVariantList)
            continue;
        for (const QVariant& element : it.value().toList()) {
            if (element.typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = text.value(element).toMap();
            // Re-link files are Quillory's own: where one lies is never taken
            // from a library, whoever wrote it.
            record.remove(QStringLiteral("aliasURL"));
            const QString key = projectKey(record);
            if (key.isEmpty())
                continue; // belongs to no project
            // The type is stored in lower case, but the test below compares the key as written, so
            // "Export" would get the type "export" and no re-link file.
            record.insert(QStringLiteral("type"), it.key().toLower());
            if (it.key() == kExportKey) {
                // The first element of "resultStr" is taken as the path of the exported file; an
                // empty list gives an empty path and no re-link file.
                const QString exported = record.value(QStringLiteral("resultStr")).toList().value(0).toString();
                if (!exported.isEmpty() && FileTree::factsOf(exported).exists) {
                    const Result<QString> alias = ExportAliases::ensureAlias(exported, aliasesFolder);
                    if (alias)
                        record.insert(QStringLiteral("aliasURL"), platform::fileUrl(*alias).toString());
                    else
                        LGLogWarn("No re-link file for the export %@: %@", exported, alias.error());
                } else if (!exported.isEmpty()) {
                    // A moved export the user re-linked keeps its re-link file.
                    const QString alias = ExportAliases::aliasPathFor(exported, aliasesFolder);
                    // The file is no longer at its recorded path, so a re-link file is only looked
                    // up here, not made, and is used if it still leads somewhere.
                    if (ExportAliases::resolves(alias))
                        record.insert(QStringLiteral("aliasURL"), platform::fileUrl(alias).toString());
                }
            }
            byProject[key].append(record);
        }
    }
}

} // namespace

void EventExports::sortNewestFirst(QVariantList& records)
{
    // Stable, so records with the same date, or with none, keep the order in which they were read.
    std::stable_sort(records.begin(), records.end(), [](const QVariant& a, const QVariant& b) {
        const QDateTime da = a.toMap().value(QStringLiteral("fullDate")).toDateTime();
        const QDateTime db = b.toMap().value(QStringLiteral("fullDate")).toDateTime();
        // When just one of the two has a date, that one goes first; two without a date count as
        // equal.
        if (da.isValid() != db.isValid())
            return da.isValid();
        return da > db;
    });
}

// Does nothing for an event that is null or has no library. Otherwise each project's exports are
// replaced, with an empty list where no share was found.
void EventExports::updateExports(const std::shared_ptr<EventInstance>& event, const QString& aliasesFolder)
{
    const std::shared_ptr<LibraryInstance> library = event ? event->library() : nullptr;
    if (!library)
        return;
    const std::optional<QString> folder = sharesFolder(*event, *library);
    if (!folder)
        return;

    // Every share folder's records, gathered per project: a project shared
    // several times keeps all its shares.
    std::map<QString, QVariantList> byProject;
    // A missing folder is no error: the map stays empty and the loop below clears the exports.
    if (!folder->isEmpty() && FileTree::factsOf(*folder).isDirectory) {
        LGLogVerbose("Checking for exported items at %@", *folder);
        const QString aliases = aliasesFolder.isEmpty() ? platform::exportAliasesFolder() : aliasesFolder;
        for (const FileTree::Entry& child : FileTree::children(*folder, false)) {
            if (child.facts.isDirectory)
                readShareFolder(*folder + QLatin1Char('/') + child.name, aliases, byProject);
        }
    }

    for (const std::shared_ptr<ProjectInstance>& project : event->projectList().projects()) {
        QVariantList records;
        const auto found = byProject.find(project->mediaIdentifier());
        if (found != byProject.end() && !project->mediaIdentifier().isEmpty()) {
            records = found->second;
            // A later project with the same identifier finds nothing and gets an empty list, so a
            // share is not listed twice in the event.
            byProject.erase(found); // the first project of that identifier takes them
            const QString name = project->displayName().isNull() ? QStringLiteral("") : project->displayName();
            for (QVariant& record : records) {
                QVariantMap map = record.toMap();
                map.insert(QStringLiteral("projectName"), name);
                record = map;
            }
            sortNewestFirst(records);
        }
        project->setExports(records);
    }
    // Has to follow the loop, as it asks the projects for the exports just set.
    updateHasExports(event);
}

// The event must not be null. The notification goes out even when the flag did not change, as the
// exports themselves may have.
void EventExports::updateHasExports(const std::shared_ptr<EventInstance>& event)
{
    bool any = false;
    for (const std::shared_ptr<ProjectInstance>& project : event->projectList().projects())
        any = any || project->hasExports();
    event->setHasExports(any);
    ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
}

// Joined project by project: newest first within a project, but not across the whole list. A
// caller who wants one order sorts it again.
QVariantList EventExports::exports(const EventInstance& event)
{
    QVariantList records;
    for (const std::shared_ptr<ProjectInstance>& project : event.projectList().projects())
        records.append(project->exports());
    return records;
}

} // namespace qy
