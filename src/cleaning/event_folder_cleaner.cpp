/*
 * Opens the container, steps down to the event's folder and hands what was ticked there to the
 * disposal. Render and optical flow go as whole folders, proxy and shared media file by file
 * through a recursive walk, and optimized files one at a time after the rule has been asked. The
 * event folder has to be set before a kind folder is looked up. After a stop the later steps still
 * start, but the disposal refuses their removals.
 */
#include "cleaning/event_folder_cleaner.h"

#include "logging/log.h"
#include "model/bundle_layout.h"

#include <QFileInfo>

#include <functional>

namespace qy {
namespace {

// Deeper trees than this are left alone rather than risk the stack.
constexpr int kMaxDepth = 64;

using Folder = std::shared_ptr<ContainedFolder>;

class EventClean {
public:
    EventClean(const EventCleanRequest& request, MediaDisposal& disposal) : m_request(request), m_disposal(disposal) { }

    void run()
    {
        Result<Folder> container = ContainedFolder::openRoot(m_request.containerPath);
        if (!container) {
            LGLogError("Unable to clean event %@: %@", m_request.eventPathFromContainer, container.error());
            return;
        }
        Result<Folder> event = (*container)->subfolder(m_request.eventPathFromContainer);
        if (!event || !*event) {
            if (!event)
                LGLogError("Unable to clean event %@: %@", m_request.eventPathFromContainer, event.error());
            return;
        }
        m_event = *event;
        const PerKind<bool>& kinds = m_request.kinds;
        if (kinds[GeneratedMediaKind::Render])
            removeWholeFolder(m_request.deleteRenderThumbs ? BundleLayout::RenderFiles : BundleLayout::RenderHighQualityMedia);
        if (kinds[GeneratedMediaKind::Proxy]) {
            // The test accepts each file name, and folders that end up empty go too. The proxy
            // folder itself stays, because the walk only disposes of entries below the folder it
            // is given.
            if (Folder proxy = open(BundleLayout::TranscodedProxyMedia))
                removeFiles(*proxy, 0, [](const QString&) { return true; }, true);
        }
        if (kinds[GeneratedMediaKind::Flow])
            removeWholeFolder(BundleLayout::OpticalFlow);
        if (kinds[GeneratedMediaKind::Shared]) {
            if (Folder shared = open(BundleLayout::SharedItems))
                removeFiles(*shared, 0, [](const QString& name) {
                    // The suffix is what follows the last dot, compared without case: "Info.PLIST"
                    // gives "PLIST" and stays, "plist.mov" gives "mov" and goes.
                    return QFileInfo(name).suffix().compare(QLatin1String("plist"), Qt::CaseInsensitive) != 0;
                }, false);
        }
        if (kinds[GeneratedMediaKind::HQ]) {
            if (Folder hq = open(BundleLayout::TranscodedHighQualityMedia))
                removeOptimized(*hq);
        }
    }

private:
    // The folder at relative, or null when it is not there or is not a plain
    // folder (a link is left alone). One that is there but cannot be opened
    // is a failure: what it holds stays, and the user is told.
    Folder open(const QString& relative)
    {
        Folder folder = m_event;
        // Goes down one name at a time so that each level is checked for links: with "A/B", A is
        // checked and opened before B is looked up in it. Empty parts are skipped, so a doubled
        // slash adds no step.
        for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            ContainedFolder::Entry entry;
            if (!folder->entry(name, entry))
                return nullptr;
            if (entry.isLink || !entry.isFolder) {
                LGLogWarn("Leaving %@ alone: not a folder", folder->filePath(name));
                return nullptr;
            }
            Result<Folder> next = folder->subfolder(name);
            if (!next) {
                LGLogWarn("Leaving %@ alone: %@", folder->filePath(name), next.error());
                m_disposal.fail(folder->filePath(name));
                return nullptr;
            }
            if (!*next)
                return nullptr;
            folder = *next;
        }
        return folder;
    }

    void removeWholeFolder(const QString& relative)
    {
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        // With "Analysis Files/Optical Flow" the slash is at 14, so the parent is "Analysis Files"
        // and the name "Optical Flow". Without a slash lastIndexOf gives -1: the parent is the
        // event folder itself and mid(0) is the whole name.
        Folder parent = slash < 0 ? m_event : open(relative.left(slash));
        const QString name = relative.mid(slash + 1);
        ContainedFolder::Entry entry;
        if (!parent || !parent->entry(name, entry))
            return;
        if (entry.isLink) {
            LGLogWarn("Leaving %@ alone: it is a symbolic link", parent->filePath(name));
            return;
        }
        if (entry.isFolder)
            m_disposal.dispose(*parent, entry);
    }

    // Removes the files below folder that pass the test; with
    // removeEmptiedFolders, also the folders that end up empty.
    void removeFiles(const ContainedFolder& folder, int depth, const std::function<bool(const QString&)>& test,
                     bool removeEmptiedFolders)
    {
        Result<std::vector<ContainedFolder::Entry>> entries = folder.entries();
        if (!entries) {
            LGLogWarn("Unable to list %@ (%@)", folder.path(), entries.error());
            m_disposal.fail(folder.path());
            return;
        }
        for (const ContainedFolder::Entry& entry : *entries) {
            // Asked at each entry, so a stop unwinds the recursion level by level instead of
            // walking the rest of the tree.
            if (m_disposal.stopped())
                return;
            if (entry.isHidden() || entry.isLink)
                continue;
            if (!entry.isFolder) {
                if (test(entry.name))
                    m_disposal.dispose(folder, entry);
                continue;
            }
            // Files in a folder at depth 64 are still removed; the folders beside them are not
            // entered.
            if (depth >= kMaxDepth) {
                LGLogWarn("Leaving %@ alone: too deep", folder.filePath(entry.name));
                continue;
            }
            Result<Folder> child = folder.subfolder(entry.name);
            if (!child || !*child) {
                // Listed as a folder, now a link or gone elsewhere: it changed
                // under the clean.
                if (!child) {
                    LGLogWarn("Leaving %@ alone: %@", folder.filePath(entry.name), child.error());
                    m_disposal.fail(folder.filePath(entry.name));
                }
                continue;
            }
            removeFiles(**child, depth + 1, test, removeEmptiedFolders);
            if (removeEmptiedFolders) {
                // The child is listed again because its first listing was read before the
                // removals. A hidden file or a link that was passed over still counts, so its
                // folder stays, as does a folder that cannot be listed.
                Result<std::vector<ContainedFolder::Entry>> left = (*child)->entries();
                if (left && left->empty())
                    m_disposal.dispose(folder, entry);
            }
        }
    }

    void removeOptimized(const ContainedFolder& folder)
    {
        Result<std::vector<ContainedFolder::Entry>> entries = folder.entries();
        if (!entries) {
            LGLogWarn("Unable to list %@ (%@)", folder.path(), entries.error());
            m_disposal.fail(folder.path());
            return;
        }
        for (const ContainedFolder::Entry& entry : *entries) {
            if (m_disposal.stopped())
                return;
            if (entry.isHidden() || entry.isLink || entry.isFolder)
                continue;
            const QString base = baseNameOf(entry.name);
            // Records and references are keyed by the name without extension, so "clip.mov" is
            // asked for as "clip". If its original is offline, the file goes when
            // evenIfOriginalIsOffline is set and is kept otherwise; if the original is missing, it
            // is kept either way.
            if (HQMediaRule::goes(m_request.hqRule.statusOf(base), m_request.evenIfOriginalIsOffline)) {
                m_disposal.dispose(folder, entry);
            } else {
                LGLogInfo("Skipping HQ file since original is not avaialble: %@", base);
                m_disposal.keep(folder.filePath(entry.name));
            }
        }
    }

    // Held by reference, so the request and the disposal must outlive this object; clean() creates
    // and runs it within one expression.
    const EventCleanRequest& m_request;
    MediaDisposal& m_disposal;
    Folder m_event;
};

} // namespace

void EventFolderCleaner::clean(const EventCleanRequest& request, MediaDisposal& disposal)
{
    EventClean(request, disposal).run();
}

} // namespace qy
