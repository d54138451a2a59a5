/*
 * Turns an event and its library into the contents of one outline row: icons, texts, sizes,
 * cleaning checkboxes, bar graph, search highlights and the Finder comment. Most answers are
 * worked out afresh from the event on each call. The search flags are different:
 * updateSearchCondition stores them and updateRow, with the image and text helpers it calls, only
 * reads them, so a row shows the result of the last search run before it. The mutex guards the
 * matched file names and the bar graph source, and a generation counter in the presentation keeps
 * late comment reads from overwriting newer ones.
 */
#include "model/event_presentation.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/byte_count_format.h"
#include "model/cache_instance.h"
#include "model/catalogue_text.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/external_file_reference.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/project_instance.h"
#include "model/row_view.h"
#include "model/search_condition.h"
#include "model/volume.h"

#include <QCoreApplication>
#include <QDir>

#include <typeinfo>

namespace qy {

namespace {

// The context string is part of the lookup key, so changing it would lose the translations filed
// under it.
QString tr(const char* text)
{
    return QCoreApplication::translate("EventPresentation", text);
}

// True for subclasses of CacheInstance too, and false for an event without a library, since the
// cast of a null pointer gives null.
bool inCache(const EventInstance& event)
{
    return dynamic_cast<const CacheInstance*>(event.library().get()) != nullptr;
}

// The event as its row's bar graph source: the row keeps it weakly, the
// presentation owns it, and it reads the event while the event lives.
class EventBargraph : public BargraphDataSource {
public:
    explicit EventBargraph(const std::shared_ptr<EventInstance>& event) : m_event(event) { }

    // Zero once the event is gone; share() gives 0.0 in that case as well.
    uint64_t barGraphTotalSize() const override
    {
        const std::shared_ptr<EventInstance> event = m_event.lock();
        return event ? EventPresentation::mediaSize(*event) : 0;
    }
    double barGraphKeptPercent(GeneratedMediaKind kind) const override { return share(kind, false); }
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override { return share(kind, true); }

private:
    // Puts the whole share of a kind on one side, kept or deleted, according to the event's
    // choice. With a media size of 100 and a chosen kind of 25, the deleted share is 0.25 and the
    // kept share 0.0. The result is a fraction of one, despite the callers' names.
    double share(GeneratedMediaKind kind, bool deleted) const
    {
        const std::shared_ptr<EventInstance> event = m_event.lock();
        if (!event)
            return 0.0;
        const uint64_t whole = EventPresentation::mediaSize(*event);
        // An event with nothing measured has no shares, which also avoids dividing by zero.
        if (whole == 0 || isChosen(event->shouldDelete(kind)) != deleted)
            return 0.0;
        // Single precision, as the bar graph has always drawn it.
        return static_cast<double>(static_cast<float>(event->size(kind)) / static_cast<float>(whole));
    }

    // Weak because the event owns its presentation and the presentation owns this object; a strong
    // pointer would close the circle and the event would never be freed.
    std::weak_ptr<EventInstance> m_event;
};

// A choice that was never made shows the same state as a stored 0.
int checkboxState(CleaningChoice choice)
{
    return choice.value_or(0);
}

} // namespace

// This and the next three states are the library's own, asked for on each call. An event without a
// library is in none of them, so all four answer false.
bool EventPresentation::onlineState(const EventInstance& event)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    return library && library->onlineState();
}

bool EventPresentation::offlineState(const EventInstance& event)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    return library && library->offlineState();
}

bool EventPresentation::missingState(const EventInstance& event)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    return library && library->missingState();
}

bool EventPresentation::normalState(const EventInstance& event)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    return library && library->normalState();
}

// One chosen kind is enough. Neither its size nor canDelete is looked at, so true does not promise
// that any space will be gained.
bool EventPresentation::canDoClean(const EventInstance& event)
{
    if (!onlineState(event))
        return false;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        if (isChosen(event.shouldDelete(kind)))
            return true;
    }
    return false;
}

// The library decides which kinds have a checkbox; without a library none is shown.
bool EventPresentation::showCheckbox(const EventInstance& event, GeneratedMediaKind kind)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    return library && library->showCheckbox(kind);
}

// Adds the same size(kind) values that the bar graph divides by this sum, so the shares of the
// kinds and the originals fit together. With originals of 60 and a single kind of 40, the sum is
// 100 and that kind's share 0.4. A sum taken from elsewhere would break this.
uint64_t EventPresentation::mediaSize(const EventInstance& event)
{
    uint64_t total = event.originalsSize();
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        total += event.size(kind);
    return total;
}

// Being offline outranks being in a cache, so a cache event shows its own icon only while online.
QString EventPresentation::icon(const EventInstance& event)
{
    if (!onlineState(event))
        return QStringLiteral("event-introuvable-or-disconnected");
    return inCache(event) ? QStringLiteral("event-cache") : QStringLiteral("event");
}

// Existing notes decide first, online or not. The online state only picks between the two images
// for an event without notes.
QString EventPresentation::commentImage(const EventInstance& event) const
{
    if (!event.notes().isEmpty())
        return m_searchMatchesComment ? QStringLiteral("comment-on-search") : QStringLiteral("comment-on");
    return onlineState(event) ? QStringLiteral("comment-off") : QStringLiteral("comment-offsansplus");
}

QString EventPresentation::exportsImage(const EventInstance& event) const
{
    // Exactly a cache item: its events' shares are the library's.
    const std::shared_ptr<LibraryInstance> library = event.library();
    // The type must match exactly, so a class derived from CacheInstance would still get a shared
    // image, unlike in inCache(). The null test has to come first because typeid dereferences the
    // pointer; an event without a library goes on to the shared images.
    if (library && typeid(*library) == typeid(CacheInstance))
        return QString();
    if (event.hasExports())
        return m_searchMatchesExport ? QStringLiteral("shared-on-search") : QStringLiteral("shared-on");
    return QStringLiteral("shared-off");
}

// Legacy media outrank missing media, and the yellow warning setting affects only the latter. An
// icon comes back in every case; updateRow decides whether its button is shown.
QString EventPresentation::externalMediaIcon(const EventInstance& event)
{
    if (event.hasLegacyMedia())
        return QStringLiteral("picto-alerte-red");
    if (event.hasMissingMedia())
        return event.displayYellowWarnings() ? QStringLiteral("picto-alerte") : QStringLiteral("picto-alerte-white");
    return QStringLiteral("picto-attention");
}

// The search variant tells that a project below the event matched, which would otherwise go unseen
// while the row is closed.
QString EventPresentation::closedDisclosureIcon() const
{
    return m_searchMatchesChild ? QStringLiteral("pictos-closed-search") : QStringLiteral("pictos-closed");
}

QString EventPresentation::openedDisclosureIcon() const
{
    return m_searchMatchesChild ? QStringLiteral("pictos-opened-search") : QStringLiteral("pictos-opened");
}

// Returns a copy taken under the lock, because a search on another thread may replace the list
// meanwhile.
QStringList EventPresentation::matchedInternalMediaFilenames() const
{
    std::lock_guard lock(m_mutex);
    return m_matchedInternalMediaFilenames;
}

// Builds "N internal media, M external media", each half with its own highlight and, where there
// is something to list, a link. A half without a link gets a null pointer.
InfoText EventPresentation::infoText(const EventInstance& event) const
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    const QString libraryName = library ? library->displayName() : QString();
    InfoText text;

    const QStringList internalNames = event.internalOriginalLeafnames();
    const QString internalText = tr("%1 internal media").arg(event.numInternalMedia());
    std::shared_ptr<MediaLinkInfo> internalLink;
    // The link depends on the stored names while the text shows the stored count. The two are set
    // separately, so a count above zero can appear without a link.
    if (!internalNames.isEmpty()) {
        internalLink = std::make_shared<MediaLinkInfo>();
        internalLink->title = tr("Internal media for %1").arg(libraryName);
        internalLink->detail = QStringLiteral("");
        internalLink->showInFinder = false;
        internalLink->allowCopy = true;
        internalLink->matchesSearch = matchedInternalMediaFilenames();
        internalLink->filenames = internalNames;
        const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
        const QString bundle = MountPath::join(volume ? volume->lastSeenMountPoint() : QString(),
                                               library ? library->pathFromMountPoint() : QString());
        // cleanPath collapses doubled slashes where the joined parts meet.
        internalLink->folder = QDir::cleanPath(bundle + QLatin1Char('/') + event.pathFromLibrary() + QLatin1Char('/')
                                               + BundleLayout::OriginalMedia);
    }
    text.append(internalText, m_searchMatchesInternalMedia, internalLink);
    text.append(QStringLiteral(", "));

    const QString externalText = tr("%1 external media").arg(event.numExternalMedia());
    std::shared_ptr<MediaLinkInfo> externalLink;
    if (event.numExternalMedia() >= 1) {
        externalLink = std::make_shared<MediaLinkInfo>();
        externalLink->title = tr("External media for %1").arg(libraryName);
        externalLink->detail = QStringLiteral("");
        externalLink->showInFinder = true;
        externalLink->refs = event.externalMedia().references(ExternalFileType::Original);
    }
    text.append(externalText, m_searchMatchesExternalMedia, externalLink);
    return text;
}

// Pushes the complete state of the event into the row. The event must be the one that owns this
// presentation, since the bar graph source made here stays bound to the first event passed in.
void EventPresentation::updateRow(const std::shared_ptr<EventInstance>& event, RowView& row)
{
    const bool online = onlineState(*event);
    row.setIcon(icon(*event));
    // nameIsEditable() returns false for events, so the name stays read-only even when online.
    row.setName(event->displayName().isNull() ? QStringLiteral("") : event->displayName(),
                online && event->nameIsEditable(), online);
    row.setNameMatchesSearch(m_searchMatchesName);
    row.setInfoText(infoText(*event), online);
    row.setCommentImage(commentImage(*event));
    row.setExportsImage(exportsImage(*event));
    row.setModified(event->lastModified(), online);
    row.setTotalSize(formatFileByteCount(event->totalSize()), online);
    // Three sources meet here: the library says whether the box is there, the event's canDelete
    // goes with it, and the event's choice gives the state.
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared })
        row.setCheckbox(kind, showCheckbox(*event, kind), event->canDelete(kind), checkboxState(event->shouldDelete(kind)));
    row.setGain(formatGain(event->gain(), event->potentialGain()), online);
    row.setOpenInFinalCutButton(false); // an event is never open on its own
    row.setExternalMediaButton(event->showInfoIcon() && online, externalMediaIcon(*event));
    row.setDisclosureImages(closedDisclosureIcon(), openedDisclosureIcon());
    row.setMenuEnabled(online);
    std::shared_ptr<const BargraphDataSource> barGraph;
    {
        // The source is made once and then reused. The lock ends before the row is called, so row
        // code never runs with the mutex held, and the local pointer keeps the source alive until
        // then.
        std::lock_guard lock(m_mutex);
        if (!m_barGraph)
            m_barGraph = std::make_shared<EventBargraph>(event);
        barGraph = m_barGraph;
    }
    row.setBarGraph(barGraph, online);
}

// Runs the search over the event and its projects and returns whether anything matched. Results
// are gathered in locals and stored at the end, so until then the row keeps showing the previous
// search.
bool EventPresentation::updateSearchCondition(const EventInstance& event, const SearchCondition& condition)
{
    const std::vector<std::shared_ptr<ProjectInstance>> projects = event.projectList().projects();
    if (condition.text().isEmpty()) {
        m_searchMatchesName = m_searchMatchesChild = m_searchMatchesComment = false;
        m_searchMatchesExternalMedia = m_searchMatchesInternalMedia = m_searchMatchesExport = false;
        // The projects get the empty condition too, so that they can update their own search
        // state.
        for (const std::shared_ptr<ProjectInstance>& project : projects)
            project->updateSearchCondition(condition);
        return false;
    }

    const bool name = condition.searchEventNames() && condition.matches(event.displayName());
    const bool comment = condition.searchEventComments() && condition.matches(event.notes());
    QStringList matched;
    bool internalHit = false;
    bool externalHit = false;
    const EventExternalMedia::References references = event.externalMedia().references(ExternalFileType::Original);

    if (condition.searchMediaFileNames()) {
        for (const QString& leaf : event.internalOriginalLeafnames()) {
            if (condition.matches(leaf)) {
                matched.append(leaf);
                internalHit = true;
            }
        }
        // Marks the matching references themselves, besides noting that the external half of the
        // text has a hit.
        for (const std::shared_ptr<ExternalFileReference>& reference : references) {
            if (condition.matches(reference->internalLeafName())) {
                reference->setMatchesSearch(true);
                externalHit = true;
            }
        }
    }

    if (condition.searchMediaNames() || condition.searchMediaKeywords() || condition.searchMediaNotes()) {
        const QVariantMap details = event.clipDetails();
        for (auto it = details.cbegin(); it != details.cend(); ++it) {
            const QVariantMap detail = it.value().toMap();
            bool hit = (condition.searchMediaNames() && condition.matches(detail.value(QStringLiteral("displayName")).toString()))
                || (condition.searchMediaNotes() && condition.matches(detail.value(QStringLiteral("notes")).toString()));
            // Keywords are walked only when name and notes have missed; after the first hit the
            // remaining ones are no longer compared.
            if (!hit && condition.searchMediaKeywords()) {
                for (const QVariant& keyword : detail.value(QStringLiteral("keywords")).toList())
                    hit = hit || condition.matches(keyword.toString());
            }
            if (!hit)
                continue;
            // The part after the last slash is compared with the references: "a/b/clip.mov" gives
            // "clip.mov", and a key without a slash is used whole.
            const QString leaf = it.key().section(QLatin1Char('/'), -1);
            bool referenced = false;
            for (const std::shared_ptr<ExternalFileReference>& reference : references) {
                // There is no early exit, so several references sharing the leaf name are all
                // marked.
                if (reference->internalLeafName() == leaf) {
                    reference->setMatchesSearch(true);
                    referenced = true;
                }
            }
            if (referenced) {
                externalHit = true;
            } else {
                // A clip that no external reference names counts as internal. Its leaf may already
                // be in the list from the file name search, so the list can hold duplicates.
                internalHit = true;
                matched.append(leaf);
            }
        }
    }

    bool child = false;
    bool exported = false;
    for (const std::shared_ptr<ProjectInstance>& project : projects) {
        // Each project is asked even after a hit, because the call also updates that project's own
        // flags; stopping early would leave the later ones with the previous search.
        if (project->updateSearchCondition(condition)) {
            child = true;
            exported = exported || project->searchMatchesExport();
        }
    }

    {
        std::lock_guard lock(m_mutex);
        m_matchedInternalMediaFilenames = matched;
    }
    m_searchMatchesName = name;
    m_searchMatchesComment = comment;
    m_searchMatchesInternalMedia = internalHit;
    m_searchMatchesExternalMedia = externalHit;
    m_searchMatchesChild = child;
    m_searchMatchesExport = exported;
    // The export flag needs no place here: it is set only by a project that matched, and then
    // child is true already.
    return name || comment || internalHit || externalHit || child;
}

// Reads the Finder comment into the event's notes. The background way returns at once and posts an
// update if the notes changed; the direct way sets them before returning and posts nothing. Cache
// events are skipped, and a failed read leaves the notes as they were.
void EventPresentation::recacheFinderCommentBackground(const std::shared_ptr<EventInstance>& event, bool background)
{
    if (!event || inCache(*event))
        return;
    const QString path = event->fullPath();
    if (path.isEmpty())
        return;
    // Each request takes a new number, which outdates the reads still under way. If a read starts
    // as 5 and the user then edits the comment, the counter becomes 6 and the answer to 5 is
    // dropped.
    const uint64_t generation = ++event->presentation().m_commentGeneration;
    if (background) {
        // Held weakly so that a pending read does not keep a dropped event alive.
        const std::weak_ptr<EventInstance> weak = event;
        FinderComments::commentForFile(path, [weak, path, generation](const Result<QString>& comment) {
            const std::shared_ptr<EventInstance> event = weak.lock();
            if (!event || event->presentation().m_commentGeneration != generation)
                return;
            if (!comment) {
                LGLogWarn("Cannot read the comment of %@: %@", path, comment.error());
                return;
            }
            // The same comment read again tells no one.
            const QString notes = CatalogueText(path).note(*comment);
            if (notes == event->notes())
                return;
            event->setNotes(notes);
            ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
        });
        return;
    }
    if (!onlineState(*event))
        return;
    const Result<QString> comment = FinderComments::commentForFile(path);
    if (comment)
        event->setNotes(CatalogueText(path).note(*comment));
    else
        LGLogWarn("Cannot read the comment of %@: %@", path, comment.error());
}

// Writes to the file first and changes the notes only on success, so a failure leaves the event as
// it was and posts nothing. The event must not be null.
bool EventPresentation::changeFinderComment(const std::shared_ptr<EventInstance>& event, const QString& text)
{
    const Status written = FinderComments::setComment(text, event->fullPath());
    if (!written) {
        LGLogError("Cannot write the comment of %@: %@", event->fullPath(), written.error());
        return false;
    }
    // Raised before the notes are set, so that a background read begun earlier cannot put the old
    // comment back.
    ++event->presentation().m_commentGeneration;
    event->setNotes(text);
    ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
    return true;
}

} // namespace qy
