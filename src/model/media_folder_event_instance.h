#pragma once

#include "model/bargraph_data_source.h"
#include "model/external_file_type.h"
#include "model/generated_media_kind.h"
#include "model/media_link_info.h"
#include "platform/archivable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class EventInstance;
class ExternalFileReference;
class MediaFolderInstance;
class RowView;
class SearchCondition;

// The share of one library event whose media lie in one external media
// folder: the child row of a media folder item. It lists the event's
// references to the folder's files by kind, adds up their sizes, offers the
// optimized and proxy media for cleaning and tells its item when its sizes or
// choices change. It goes away with its last reference.
//
// Thread safety: every member may be called from any thread; the lists are
// read and changed only under the object's lock, which is never held while
// calling out.
class MediaFolderEventInstance : public std::enable_shared_from_this<MediaFolderEventInstance>,
                                 public BargraphDataSource,
                                 public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYMediaFolderEventInstance");

    MediaFolderEventInstance() = default;
    static void registerArchiveClass();

    std::shared_ptr<MediaFolderInstance> mediaFolderInstance() const;
    void setMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item);
    std::shared_ptr<EventInstance> eventInstance() const;
    // Also takes the event's identifier.
    void setEventInstance(const std::shared_ptr<EventInstance>& event);
    QString eventInstanceUUID() const;

    std::vector<std::shared_ptr<ExternalFileReference>> references(ExternalFileType type) const;
    // The reference identifiers read from a catalogue, for the loader.
    QStringList archivedReferenceUUIDs(ExternalFileType type) const;
    // A reference already listed is not listed (nor counted) again.
    void addExternalFileReference(
        const std::shared_ptr<ExternalFileReference>& reference, ExternalFileType type);
    // Removes the reference; with the last one gone, the object leaves its item.
    void removeExternalFileReference(
        const std::shared_ptr<ExternalFileReference>& reference, ExternalFileType type);
    int64_t numOriginalMedia() const { return m_numOriginalMedia; }

    // Sizes and gains.
    uint64_t totalSize() const { return m_totalSize; }
    uint64_t hqSize() const { return m_hqSize; }
    uint64_t proxySize() const { return m_proxySize; }
    uint64_t originalsSize() const;
    uint64_t potentialGain() const { return m_potentialGain; }
    uint64_t gain() const;
    // Adds up the files of the references and tells the item.
    void updateEvent();

    // Choices: only the optimized and proxy kinds are offered.
    CleaningChoice shouldDelete(GeneratedMediaKind kind) const;
    void setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice);
    bool canDelete(GeneratedMediaKind kind) const;
    bool canDoClean() const;
    bool showCheckbox(GeneratedMediaKind kind) const;

    // States are the item's.
    bool onlineState() const;
    bool offlineState() const;
    bool missingState() const;
    bool normalState() const;

    // Presentation.
    QString displayName() const;
    QString infoText() const;
    QString icon() const;
    QString externalMediaIcon() const;
    bool isLeaf() const { return true; }
    bool searchMatchesMediaName() const { return m_searchMatchesMediaName; }
    int64_t sortOrder() const { return m_sortOrder; }
    void setSortOrder(int64_t order) { m_sortOrder = order; }
    QDateTime lastModified() const;
    QDateTime dateCreated() const;
    // Marks the original references whose file name matches the search text.
    bool updateSearchCondition(const SearchCondition& condition);
    // The info text with the original media as a link to their list (a
    // highlighted token while one of them matches the search).
    InfoText infoRuns() const;
    void updateRow(RowView& row);

    void reactToOnlineStatus();
    void tearDown() { m_tornDown = true; }
    bool isTornDown() const { return m_tornDown; }

    // BargraphDataSource.
    uint64_t barGraphTotalSize() const override { return m_totalSize; }
    double barGraphKeptPercent(GeneratedMediaKind kind) const override;
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    std::vector<std::shared_ptr<ExternalFileReference>>* list(ExternalFileType type);
    void updatePotentialGain();
    void post(const QString& name);

    mutable std::mutex m_mutex; // the object's lock
    std::weak_ptr<MediaFolderInstance> m_item;
    std::weak_ptr<EventInstance> m_event;
    QString m_eventUUID;
    std::vector<std::shared_ptr<ExternalFileReference>> m_originals;
    std::vector<std::shared_ptr<ExternalFileReference>> m_hq;
    std::vector<std::shared_ptr<ExternalFileReference>> m_proxy;
    QStringList m_archivedOriginalUUIDs;
    QStringList m_archivedHQUUIDs;
    QStringList m_archivedProxyUUIDs;
    PerKind<CleaningChoice> m_choices;
    QDateTime m_lastModified;
    QDateTime m_dateCreated;

    std::atomic<int64_t> m_numOriginalMedia = 0;
    std::atomic<uint64_t> m_totalSize = 0;
    std::atomic<uint64_t> m_hqSize = 0;
    std::atomic<uint64_t> m_proxySize = 0;
    std::atomic<uint64_t> m_potentialGain = 0;
    std::atomic<bool> m_canDeleteHQ = false;
    std::atomic<bool> m_canDeleteProxy = false;
    std::atomic<bool> m_searchMatchesMediaName = false;
    std::atomic<int64_t> m_sortOrder = 0;
    std::atomic<bool> m_tornDown = false;
};

} // namespace qy
