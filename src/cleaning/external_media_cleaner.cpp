/*
 * Removes listed files one by one from a media folder: each path is split into folder and name,
 * looked up from the opened root, checked to be a plain file and handed to the disposal. No folder
 * is ever listed, so files the request does not name stay. A file that cannot be used is passed
 * over and the loop goes on; a stop ends it.
 */
#include "cleaning/external_media_cleaner.h"

#include "logging/log.h"
#include "model/bundle_layout.h"

namespace qy {

void ExternalMediaCleaner::clean(const ExternalCleanRequest& request, MediaDisposal& disposal)
{
    if (request.files.empty())
        return;
    Result<std::shared_ptr<ContainedFolder>> root = ContainedFolder::openRoot(request.mediaFolderPath);
    if (!root) {
        LGLogError("Unable to clean media folder %@: %@", request.mediaFolderPath, root.error());
        return;
    }
    for (const ExternalMediaFile& file : request.files) {
        if (disposal.stopped())
            return;
        // A leading slash is dropped first, since "/A/b.mov" would otherwise have an empty first
        // part and the test for originals below would not match.
        const QString relative = file.pathFromMediaFolder.startsWith(QLatin1Char('/')) ? file.pathFromMediaFolder.mid(1)
                                                                                        : file.pathFromMediaFolder;
        // Originals copied into the folder are never generated media.
        if (relative.section(QLatin1Char('/'), 0, 0) == BundleLayout::ExternalOriginalMediaFolder) {
            LGLogWarn("Leaving %@ alone: it is an original", (*root)->filePath(relative));
            continue;
        }
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        const QString name = relative.mid(slash + 1);
        Result<std::shared_ptr<ContainedFolder>> folder = (*root)->subfolder(slash < 0 ? QString() : relative.left(slash));
        if (!folder) {
            LGLogWarn("Leaving %@ alone: %@", (*root)->filePath(relative), folder.error());
            continue;
        }
        ContainedFolder::Entry entry;
        // A path that ends in a slash leaves no name, and a folder can come back null without an
        // error; both are ruled out before the lookup.
        if (!*folder || name.isEmpty() || !(*folder)->entry(name, entry))
            continue;
        if (entry.isLink || entry.isFolder) {
            LGLogWarn("Leaving %@ alone: not a plain file", (*folder)->filePath(name));
            continue;
        }
        // Only optimized files depend on their original's status; a proxy file goes regardless.
        if (file.isOptimized && !HQMediaRule::goes(file.originalStatus, request.evenIfOriginalIsOffline)) {
            LGLogInfo("Skipping HQ file since original is not avaialble: %@", baseNameOf(name));
            disposal.keep((*folder)->filePath(name));
            continue;
        }
        if (disposal.dispose(**folder, entry))
            LGLogInfo(disposal.toTrash() ? "Trashing %@" : "Deleting %@", (*folder)->filePath(name));
    }
}

} // namespace qy
