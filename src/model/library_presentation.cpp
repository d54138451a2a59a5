// The library's row, rename, comment, exports and search.
#include "model/library_instance.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/byte_count_format.h"
#include "model/catalogue_text.h"
#include "model/event_exports.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/finder_comments.h"
#include "model/model_notifications.h"
#include "model/row_view.h"
#include "model/search_condition.h"
#include "platform/user_defaults.h"

#include <QFileInfo>

namespace qy {

namespace {

std::mutex gBeepMutex;
std::function<void()> gBeep;

const QString kBundleExtension = QLatin1Char('.') + BundleLayout::LibraryExtension;

// Drops one bundle extension from the end, if there is one. The comparison is case-sensitive.
QString withoutBundleExtension(QString name)
{
    if (name.endsWith(kBundleExtension))
        name.chop(kBundleExtension.size());
    return name;
}

} // namespace

void LibraryInstance::setBeepHandler(std::function<void()> beep)
{
    std::lock_guard lock(gBeepMutex);
    gBeep = std::move(beep);
}

void LibraryInstance::beep()
{
    // The handler is copied under the lock and called after its release: a handler that itself
    // called setBeepHandler() would otherwise wait on a mutex its own thread holds.
    std::function<void()> beep;
    {
        std::lock_guard lock(gBeepMutex);
        beep = gBeep;
    }
    if (beep)
        beep();
}

// Renames the bundle on disk when there is one to reach, else only the name in memory. Each
// refusal beeps and puts back the name taken from the path, so that the library keeps showing what
// its bundle is called.
Status LibraryInstance::setDisplayName(const QString& name)
{
    const QString path = fullPath();
    // Not followed on a mounted disk (being decoded, or not refreshed yet):
    // there is no bundle to rename.
    if (path.isEmpty() || !onlineState()) {
        setDisplayNameFromBundle(name);
        return {};
    }
    // completeBaseName() cuts at the last dot only, so a bundle called "Trip 1.2" plus its
    // extension gives "Trip 1.2" and not "Trip 1".
    const QString currentName = withoutBundleExtension(QFileInfo(path).completeBaseName());
    if (name.isEmpty()) {
        beep();
        setDisplayNameFromBundle(currentName);
        return Status::failure(QStringLiteral("The name is empty"));
    }
    // The typed name may carry the extension; without it, it compares like for like with
    // currentName, and retyping the same name touches nothing on disk.
    const QString newName = withoutBundleExtension(name);
    if (newName == currentName) {
        setDisplayNameFromBundle(newName);
        return {};
    }
    const Status renamed = renameBundle(newName);
    if (!renamed) {
        LGLogWarn("Cannot rename %@ to \"%@\": %@", path, newName, renamed.error());
        beep();
        setDisplayNameFromBundle(currentName);
        post(ModelNotifications::RootItemChanged); // the row shows the name again
    }
    return renamed;
}

bool LibraryInstance::nameIsEditable() const
{
    return true;
}

// Gathers the records event by event, then sorts them once at the end, so that the order runs
// across all events of the library.
QVariantList LibraryInstance::exports() const
{
    QVariantList records;
    records.reserve(20);
    for (const std::shared_ptr<EventInstance>& event : events())
        records.append(EventExports::exports(*event));
    EventExports::sortNewestFirst(records);
    return records;
}

// Reads the Finder comment into the notes, through a callback when background is true, else before
// returning. Each call with a path takes a new generation number, which makes the callbacks of
// earlier reads drop their result.
void LibraryInstance::recacheFinderCommentBackground(bool background)
{
    const QString path = fullPath();
    if (path.isEmpty())
        return;
    const uint64_t generation = ++m_commentGeneration;
    if (background) {
        // A weak pointer lets the library go while the read is pending; the callback then finds
        // nothing to lock and stops.
        const std::weak_ptr<RootItem> weak = weak_from_this();
        FinderComments::commentForFile(path, [weak, path, generation](const Result<QString>& comment) {
            const std::shared_ptr<LibraryInstance> library = std::static_pointer_cast<LibraryInstance>(weak.lock());
            // Example: a read starts as generation 5 and changeFinderComment() raises the counter
            // to 6 before it ends; 5 is not 6, so the older text is dropped.
            if (!library || library->isTornDown() || library->m_commentGeneration != generation)
                return;
            if (!comment) {
                LGLogWarn("Cannot read the comment of %@: %@", path, comment.error());
                return;
            }
            // The same comment read again tells no one.
            const QString notes = CatalogueText(path).note(*comment);
            if (notes == library->notes())
                return;
            library->setNotes(notes);
            library->post(ModelNotifications::RootItemUpdated);
        });
        return;
    }
    if (!onlineState())
        return;
    const Result<QString> comment = FinderComments::commentForFile(path);
    if (comment)
        setNotes(CatalogueText(path).note(*comment));
    else
        LGLogWarn("Cannot read the comment of %@: %@", path, comment.error());
}

// The disk comes first: the notes change only once the comment is written, so a failed write
// leaves them untouched and returns false.
bool LibraryInstance::changeFinderComment(const QString& text)
{
    const Status written = FinderComments::setComment(text, fullPath());
    if (!written) {
        LGLogError("Cannot write the comment of %@: %@", fullPath(), written.error());
        return false;
    }
    // Outdates any read already under way, whose result could be the text from before this write.
    ++m_commentGeneration;
    setNotes(text);
    post(ModelNotifications::RootItemUpdated);
    return true;
}

// The normal state picks by kind of library; outside it, offline is told apart from the rest,
// which get the "introuvable" picture.
QString LibraryInstance::icon() const
{
    if (normalState())
        return isKWENLibrary() ? QStringLiteral("ephemeral") : QStringLiteral("library");
    return offlineState() ? QStringLiteral("library-disconnected") : QStringLiteral("library-introuvable");
}

QString LibraryInstance::commentImage() const
{
    if (!notes().isEmpty())
        return m_searchMatchesComment ? QStringLiteral("comment-on-search") : QStringLiteral("comment-on");
    return onlineState() ? QStringLiteral("comment-off") : QStringLiteral("comment-offsansplus");
}

QString LibraryInstance::exportsImage() const
{
    if (hasExports())
        return m_searchMatchesExport ? QStringLiteral("shared-on-search") : QStringLiteral("shared-on");
    return QStringLiteral("shared-off");
}

// The first condition that holds wins, so legacy media hide missing media; the user default
// changes only the picture for missing media.
QString LibraryInstance::externalMediaIcon() const
{
    if (hasLegacyMedia())
        return QStringLiteral("picto-alerte-red");
    if (hasMissingMedia())
        return displayYellowWarnings() ? QStringLiteral("picto-alerte") : QStringLiteral("picto-alerte-white");
    return QStringLiteral("picto-attention");
}

// While an operation can be cancelled, the cancel picture takes the place of the disclosure one,
// ahead of a search match among the events.
QString LibraryInstance::closedDisclosureIcon() const
{
    if (operationCanBeCancelled())
        return QStringLiteral("picto-cancel");
    return m_searchMatchesChild ? QStringLiteral("pictos-closed-search") : QStringLiteral("pictos-closed");
}

QString LibraryInstance::openedDisclosureIcon() const
{
    if (operationCanBeCancelled())
        return QStringLiteral("picto-cancel");
    return m_searchMatchesChild ? QStringLiteral("pictos-opened-search") : QStringLiteral("pictos-opened");
}

QString LibraryInstance::displayNameWithAction() const
{
    return QStringLiteral("%1 - %2").arg(displayName(), operationInProgress());
}

bool LibraryInstance::displayYellowWarnings() const
{
    return platform::UserDefaults::standard().boolValue(EventInstance::DisplayYellowTriangleDefault);
}

void LibraryInstance::updateRow(RowView& row)
{
    const bool online = onlineState();
    row.setIcon(icon());
    // While the bundle is copied or moved its row says so; while anything is
    // under way on it, its name waits.
    if (operationCanBeCancelled())
        row.setName(displayNameWithAction(), false, online);
    else
        row.setName(displayName().isNull() ? QStringLiteral("") : displayName(),
            online && nameIsEditable() && operationInProgress().isEmpty(), online);
    row.setNameMatchesSearch(m_searchMatchesName);
    row.setLabel(infoText().isNull() ? QStringLiteral("") : infoText(), online);
    row.setCommentImage(commentImage());
    row.setExportsImage(exportsImage());
    row.setModified(lastModified(), online);
    row.setTotalSize(formatFileByteCount(totalSize()), online);
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared })
        row.setCheckbox(kind, showCheckbox(kind), canDelete(kind), shouldDelete(kind).value_or(0));
    row.setGain(formatGain(gain(), potentialGain()), online);
    row.setOpenInFinalCutButton(openState() && online);
    row.setExternalMediaButton(showInfoIcon() && online, externalMediaIcon());
    row.setDisclosureImages(closedDisclosureIcon(), openedDisclosureIcon());
    row.setOperation(operationCanBeCancelled() ? operationInProgress() : QString());
    row.setMenuEnabled(true);
    // shared_from_this() needs the library to be owned by a shared_ptr already, or it throws.
    row.setBarGraph(std::static_pointer_cast<const LibraryInstance>(shared_from_this()), online);
}

// Stores which parts of the library match, for the row's pictures, and returns whether the library
// matches at all.
bool LibraryInstance::updateSearchCondition(const SearchCondition& condition)
{
    const bool name = condition.searchLibraryNames() && condition.matches(displayName());
    const bool comment = condition.searchLibraryComments() && condition.matches(notes());
    m_searchMatchesName = name;
    m_searchMatchesComment = comment;
    bool child = false;
    bool exported = false;
    // No early exit: each event has to update its own search marks, even after one has matched.
    for (const std::shared_ptr<EventInstance>& event : events()) {
        EventPresentation& presentation = event->presentation();
        if (presentation.updateSearchCondition(*event, condition)) {
            child = true;
            // Exports count only from events that matched as a whole.
            exported = exported || presentation.searchMatchesExport();
        }
    }
    m_searchMatchesChild = child;
    m_searchMatchesExport = exported;
    // An empty search text keeps the library, whatever the marks say.
    return child || name || comment || condition.text().isEmpty();
}

} // namespace qy
