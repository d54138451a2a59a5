/*
 * Holds what one event keeps in a media folder: lists of original, optimized and proxy files, the
 * sizes summed from them and the choices of what to delete. Adding or removing a reference changes
 * only the lists and the count of originals; updateEvent() has to follow to refresh the sizes and
 * deletable flags and to tell the folder. The online, offline, missing and normal states are asked
 * of the folder. m_mutex guards the lists, links, dates and choices, and is released before
 * notifications and calls to the folder. An archive brings back UUIDs, not the references
 * themselves.
 */
#include "model/media_folder_event_instance.h"

#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/media_folder_row.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/search_condition.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace qy {

namespace {

uint64_t sumOfFileSizes(const std::vector<std::shared_ptr<ExternalFileReference>>& references)
{
    uint64_t sum = 0;
    for (const auto& reference : references)
        if (const auto file = reference->physicalFile())
            sum += file->fileSize();
    return sum;
}

// Keeps the order of first appearance; the set only makes the lookup quick. References must not be
// null, which addExternalFileReference() sees to.
QVariantList distinctUUIDs(const std::vector<std::shared_ptr<ExternalFileReference>>& references)
{
    QVariantList uuids;
    QSet<QString> seen;
    for (const auto& reference : references) {
        const QString uuid = reference->uuid();
        if (!seen.contains(uuid)) {
            seen.insert(uuid);
            uuids.append(uuid);
        }
    }
    return uuids;
}

QStringList stringList(const QVariantList& values)
{
    QStringList strings;
    for (const QVariant& value : values)
        if (value.metaType() == QMetaType::fromType<QString>())
            strings.append(value.toString());
    return strings;
}

// A fraction from 0 to 1 for the bar graph: 30 of 120 gives 0.25, and an empty whole gives 0
// instead of a division by zero.
double share(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : double(float(part) / float(whole));
}

// The two kinds that can be cleaned in a media folder; for the others there is no checkbox, no
// gain and no bar.
bool offered(GeneratedMediaKind kind)
{
    return kind == GeneratedMediaKind::HQ || kind == GeneratedMediaKind::Proxy;
}

} // namespace

void MediaFolderEventInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<MediaFolderEventInstance>(ArchiveClassName);
}

std::shared_ptr<MediaFolderInstance> MediaFolderEventInstance::mediaFolderInstance() const
{
    std::lock_guard lock(m_mutex);
    return m_item.lock();
}

void MediaFolderEventInstance::setMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item)
{
    std::lock_guard lock(m_mutex);
    m_item = item;
}

std::shared_ptr<EventInstance> MediaFolderEventInstance::eventInstance() const
{
    std::lock_guard lock(m_mutex);
    return m_event.lock();
}

void MediaFolderEventInstance::setEventInstance(const std::shared_ptr<EventInstance>& event)
{
    // Read before locking, so that no code of the event runs under m_mutex.
    const QString uuid = event ? event->uuid() : QString();
    std::lock_guard lock(m_mutex);
    m_event = event;
    // Taking the event away leaves its UUID, which encode() still writes.
    if (event)
        m_eventUUID = uuid;
}

QString MediaFolderEventInstance::eventInstanceUUID() const
{
    std::lock_guard lock(m_mutex);
    return m_eventUUID;
}

// Gives a pointer into this object: the caller must hold m_mutex for as long as it uses it.
std::vector<std::shared_ptr<ExternalFileReference>>* MediaFolderEventInstance::list(ExternalFileType type)
{
    switch (type) {
    case ExternalFileType::Original:
        return &m_originals;
    case ExternalFileType::HQ:
        return &m_hq;
    case ExternalFileType::Proxy:
        return &m_proxy;
    }
    return nullptr;
}

// Returns a copy, so callers can go through the list without the lock while other threads add or
// remove.
std::vector<std::shared_ptr<ExternalFileReference>> MediaFolderEventInstance::references(
    ExternalFileType type) const
{
    std::lock_guard lock(m_mutex);
    const auto* references = const_cast<MediaFolderEventInstance*>(this)->list(type);
    return references ? *references : std::vector<std::shared_ptr<ExternalFileReference>>();
}

// The UUIDs as decode() read them; adding and removing references does not alter them.
QStringList MediaFolderEventInstance::archivedReferenceUUIDs(ExternalFileType type) const
{
    std::lock_guard lock(m_mutex);
    switch (type) {
    case ExternalFileType::Original:
        return m_archivedOriginalUUIDs;
    case ExternalFileType::HQ:
        return m_archivedHQUUIDs;
    case ExternalFileType::Proxy:
        return m_archivedProxyUUIDs;
    }
    return {};
}

void MediaFolderEventInstance::addExternalFileReference(
    const std::shared_ptr<ExternalFileReference>& reference, ExternalFileType type)
{
    if (!reference)
        return;
    std::lock_guard lock(m_mutex);
    auto* references = list(type);
    // A reference already in the list is not added again, so the count of originals stays right.
    if (!references || std::find(references->begin(), references->end(), reference) != references->end())
        return;
    references->push_back(reference);
    if (type == ExternalFileType::Original)
        m_numOriginalMedia = int64_t(references->size());
}

// Once the three lists are empty, the event has no place in the folder any more and takes itself
// out.
void MediaFolderEventInstance::removeExternalFileReference(
    const std::shared_ptr<ExternalFileReference>& reference, ExternalFileType type)
{
    bool empty = false;
    {
        std::lock_guard lock(m_mutex);
        auto* references = list(type);
        if (!references)
            return;
        std::erase(*references, reference);
        if (type == ExternalFileType::Original)
            m_numOriginalMedia = int64_t(references->size());
        empty = m_originals.empty() && m_hq.empty() && m_proxy.empty();
    }
    if (!empty)
        return;
    // Done after the lock is released, so that the folder can call back into this object.
    if (const auto item = mediaFolderInstance())
        item->removeMediaFolderEvent(shared_from_this());
}

// What the other two kinds leave of the total. The three values are loaded one after another and
// may straddle an updateEvent() on another thread: 100, 30 and 20 give 50, but 40, 30 and 20 give
// 0 instead of wrapping round.
uint64_t MediaFolderEventInstance::originalsSize() const
{
    const uint64_t total = m_totalSize, hq = m_hqSize, proxy = m_proxySize;
    return total >= hq + proxy ? total - hq - proxy : 0;
}

// Counts only the kinds chosen for deletion: with 30 optimized and 20 proxy, choosing proxy alone
// gives 20, while the potential gain is 50 whatever is chosen.
uint64_t MediaFolderEventInstance::gain() const
{
    return (isChosen(shouldDelete(GeneratedMediaKind::HQ)) ? m_hqSize.load() : 0)
        + (isChosen(shouldDelete(GeneratedMediaKind::Proxy)) ? m_proxySize.load() : 0);
}

void MediaFolderEventInstance::updatePotentialGain()
{
    m_potentialGain = m_hqSize + m_proxySize;
    post(ModelNotifications::RootItemUpdatedSizes);
}

// Recomputes everything derived from the lists, then posts the notifications and last tells the
// folder, which thus finds the new values.
void MediaFolderEventInstance::updateEvent()
{
    const uint64_t originals = sumOfFileSizes(references(ExternalFileType::Original));
    const uint64_t hq = sumOfFileSizes(references(ExternalFileType::HQ));
    const uint64_t proxy = sumOfFileSizes(references(ExternalFileType::Proxy));
    m_totalSize = hq + originals + proxy;
    m_proxySize = proxy;
    m_hqSize = hq;
    const bool online = onlineState();
    m_canDeleteProxy = online && proxy > 0;
    m_canDeleteHQ = online && hq > 0;
    // Must follow the sizes above, which it adds up.
    updatePotentialGain();
    post(ModelNotifications::RootItemUpdated);
    if (const auto item = mediaFolderInstance())
        item->eventUpdated(*this);
}

CleaningChoice MediaFolderEventInstance::shouldDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_choices[kind];
}

// Setting the same choice again notifies no one, and a choice for a kind not offered here is
// stored in silence.
void MediaFolderEventInstance::setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_choices[kind] == choice)
            return;
        m_choices[kind] = choice;
    }
    if (!offered(kind))
        return;
    post(ModelNotifications::RootItemUpdated);
    if (const auto item = mediaFolderInstance())
        item->eventConditionsWereChanged();
}

// Answers from the flags that updateEvent() and reactToOnlineStatus() last set, not from the
// files.
bool MediaFolderEventInstance::canDelete(GeneratedMediaKind kind) const
{
    if (kind == GeneratedMediaKind::HQ)
        return m_canDeleteHQ;
    if (kind == GeneratedMediaKind::Proxy)
        return m_canDeleteProxy;
    return false;
}

bool MediaFolderEventInstance::canDoClean() const
{
    return normalState()
        && (isChosen(shouldDelete(GeneratedMediaKind::HQ))
            || isChosen(shouldDelete(GeneratedMediaKind::Proxy)));
}

bool MediaFolderEventInstance::showCheckbox(GeneratedMediaKind kind) const
{
    return offered(kind);
}

// This and the three states below come from the folder; with no folder all four are false, so a
// false onlineState() does not imply offlineState().
bool MediaFolderEventInstance::onlineState() const
{
    const auto item = mediaFolderInstance();
    return item && item->onlineState();
}

bool MediaFolderEventInstance::offlineState() const
{
    const auto item = mediaFolderInstance();
    return item && item->offlineState();
}

bool MediaFolderEventInstance::missingState() const
{
    const auto item = mediaFolderInstance();
    return item && item->missingState();
}

bool MediaFolderEventInstance::normalState() const
{
    const auto item = mediaFolderInstance();
    return item && item->normalState();
}

QString MediaFolderEventInstance::displayName() const
{
    const auto event = eventInstance();
    return event ? event->displayName() : QString();
}

QString MediaFolderEventInstance::infoText() const
{
    const auto count = [this](ExternalFileType type) { return qlonglong(references(type).size()); };
    return QCoreApplication::translate("MediaFolderEventInstance", "%1 original media")
               .arg(count(ExternalFileType::Original))
        + QStringLiteral(", ")
        + QCoreApplication::translate("MediaFolderEventInstance", "%1 optimized media")
              .arg(count(ExternalFileType::HQ))
        + QStringLiteral(", ")
        + QCoreApplication::translate("MediaFolderEventInstance", "%1 proxy media")
              .arg(count(ExternalFileType::Proxy));
}

// The same sentence as infoText(), with the count of originals as a run of its own that can carry
// a link to those files.
InfoText MediaFolderEventInstance::infoRuns() const
{
    const auto count = [this](ExternalFileType type) { return qlonglong(references(type).size()); };
    const QString originalText
        = QCoreApplication::translate("MediaFolderEventInstance", "%1 original media").arg(count(ExternalFileType::Original));
    std::shared_ptr<MediaLinkInfo> link;
    const std::vector<std::shared_ptr<ExternalFileReference>> originals = references(ExternalFileType::Original);
    // With no originals there is nothing to show, so link stays null and the search mark stays off
    // too.
    if (!originals.empty()) {
        const auto item = mediaFolderInstance();
        const auto library = item ? item->library() : nullptr;
        link = std::make_shared<MediaLinkInfo>();
        link->title = QCoreApplication::translate("MediaFolderEventInstance", "Original media for %1")
                          .arg(library ? library->displayName() : QString());
        link->detail = QStringLiteral("");
        link->showInFinder = true;
        link->refs = originals;
    }
    InfoText text;
    text.append(originalText, link && m_searchMatchesMediaName, link);
    text.append(QStringLiteral(", ")
                + QCoreApplication::translate("MediaFolderEventInstance", "%1 optimized media")
                      .arg(count(ExternalFileType::HQ))
                + QStringLiteral(", ")
                + QCoreApplication::translate("MediaFolderEventInstance", "%1 proxy media")
                      .arg(count(ExternalFileType::Proxy)));
    return text;
}

void MediaFolderEventInstance::updateRow(RowView& row)
{
    const bool online = onlineState();
    row.setIcon(icon());
    // The false is where a library's row passes whether its name can be edited; here the name
    // comes from the event.
    row.setName(displayName(), false, online);
    row.setNameMatchesSearch(false);
    row.setInfoText(infoRuns(), online);
    row.setBarGraph(std::static_pointer_cast<const MediaFolderEventInstance>(shared_from_this()), online);
    fillMediaFolderRow(*this, row, online);
}

// Not being online decides first; only an online folder is told apart as current or old.
QString MediaFolderEventInstance::icon() const
{
    if (!onlineState())
        return QStringLiteral("event-introuvable-or-disconnected");
    const auto item = mediaFolderInstance();
    return item && item->isCurrentMediaFolder() ? QStringLiteral("event-cache")
                                                : QStringLiteral("event-cache-old");
}

QString MediaFolderEventInstance::externalMediaIcon() const
{
    // No warning is ever raised on a media folder's share of an event.
    return QStringLiteral("picto-mediaexterne");
}

QDateTime MediaFolderEventInstance::lastModified() const
{
    std::lock_guard lock(m_mutex);
    return m_lastModified;
}

QDateTime MediaFolderEventInstance::dateCreated() const
{
    std::lock_guard lock(m_mutex);
    return m_dateCreated;
}

// An empty text matches nothing here, whereas LibraryInstance returns true for it.
bool MediaFolderEventInstance::updateSearchCondition(const SearchCondition& condition)
{
    if (condition.text().isEmpty() || !condition.searchMediaFileNames()) {
        m_searchMatchesMediaName = false;
        return false;
    }
    bool matched = false;
    for (const auto& reference : references(ExternalFileType::Original)) {
        if (condition.matches(reference->internalLeafName())) {
            reference->setMatchesSearch(true);
            matched = true;
        }
    }
    m_searchMatchesMediaName = matched;
    return matched;
}

void MediaFolderEventInstance::reactToOnlineStatus()
{
    // Has to come first: it sets the deletable flags from the folder's state, and could undo the
    // clearing below if it ran later.
    updateEvent();
    const auto item = mediaFolderInstance();
    const auto volume = item ? item->volume() : nullptr;
    if (volume && volume->online())
        return;
    m_canDeleteHQ = false;
    m_canDeleteProxy = false;
    {
        std::lock_guard lock(m_mutex);
        m_choices[GeneratedMediaKind::HQ] = 0;
        m_choices[GeneratedMediaKind::Proxy] = 0;
    }
    post(ModelNotifications::RootItemUpdated);
}

// Kept and deleted exclude each other: 30 optimized of 120 are 0.25 kept and 0 deleted, and the
// reverse once chosen.
double MediaFolderEventInstance::barGraphKeptPercent(GeneratedMediaKind kind) const
{
    if (!offered(kind) || isChosen(shouldDelete(kind)))
        return 0.0;
    return share(kind == GeneratedMediaKind::HQ ? m_hqSize.load() : m_proxySize.load(), m_totalSize);
}

double MediaFolderEventInstance::barGraphDeletedPercent(GeneratedMediaKind kind) const
{
    if (!offered(kind) || !isChosen(shouldDelete(kind)))
        return 0.0;
    return share(kind == GeneratedMediaKind::HQ ? m_hqSize.load() : m_proxySize.load(), m_totalSize);
}

// shared_from_this() throws when no shared_ptr owns the object, as during construction or
// destruction, so such calls are dropped, as are those after teardown.
void MediaFolderEventInstance::post(const QString& name)
{
    if (weak_from_this().expired() || m_tornDown)
        return;
    ModelNotifications::post(name, shared_from_this());
}

QString MediaFolderEventInstance::archiveClassName() const
{
    return ArchiveClassName;
}

// Sizes and choices are not written; updateEvent() works the sizes out again. The UUIDs come from
// the live lists, not from the ones decode() kept. The keys must stay those decode() reads.
void MediaFolderEventInstance::encode(platform::KeyedArchiver& archiver) const
{
    archiver.encodeString(QStringLiteral("eventInstanceUUID"), eventInstanceUUID());
    archiver.encodeDate(QStringLiteral("lastModified"), lastModified());
    archiver.encodeDate(QStringLiteral("dateCreated"), dateCreated());
    archiver.encodeValue(
        QStringLiteral("hqFileReferenceUUIDs"), distinctUUIDs(references(ExternalFileType::HQ)));
    archiver.encodeValue(
        QStringLiteral("proxyFileReferenceUUIDs"), distinctUUIDs(references(ExternalFileType::Proxy)));
    archiver.encodeValue(
        QStringLiteral("originalFileReferenceUUIDs"), distinctUUIDs(references(ExternalFileType::Original)));
}

// Restores the UUIDs only; the lists and the link to the event are left for
// addExternalFileReference() and setEventInstance() to fill.
void MediaFolderEventInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    const QString eventUUID = unarchiver.decodeString(QStringLiteral("eventInstanceUUID"));
    const QDateTime lastModified = unarchiver.decodeDate(QStringLiteral("lastModified"));
    const QDateTime dateCreated = unarchiver.decodeDate(QStringLiteral("dateCreated"));
    const QStringList hq = stringList(unarchiver.decodeList(QStringLiteral("hqFileReferenceUUIDs")));
    const QStringList proxy = stringList(unarchiver.decodeList(QStringLiteral("proxyFileReferenceUUIDs")));
    const QStringList originals
        = stringList(unarchiver.decodeList(QStringLiteral("originalFileReferenceUUIDs")));
    // All reading is done by now, so the lock covers just the assignments.
    std::lock_guard lock(m_mutex);
    m_eventUUID = eventUUID;
    m_lastModified = lastModified;
    m_dateCreated = dateCreated;
    m_archivedHQUUIDs = hq;
    m_archivedProxyUUIDs = proxy;
    m_archivedOriginalUUIDs = originals;
}

} // namespace qy
