#pragma once

#include "model/bargraph_data_source.h"
#include "model/generated_media_kind.h"
#include "model/root_item.h"
#include "platform/archivable.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class EventInstance;
class LibraryInstance;
class MediaFolderEventInstance;
class PhysicalMediaFolder;

// A media folder that a library uses outside its bundle, as seen from that
// library: a top-level row whose children are the library's events that keep
// media in the folder. It adds up their original, optimized and proxy media,
// offers the optimized and proxy kinds for cleaning, folds its children's
// choices, and leaves the catalogue when nothing uses it any more. The folder
// itself (shared by the items of several libraries) is a PhysicalMediaFolder.
//
// Thread safety: every member may be called from any thread; the item lock
// guards the children and is never held while calling into a child or posting.
class MediaFolderInstance : public RootItem, public BargraphDataSource, public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYMediaFolderInstance");

    // The item of the library for the media folder at path, made (with the
    // shared physical folder) when there is none; callable from any thread.
    // Null when the path lies on no volume of the catalogue or not below its
    // volume's mount point.
    static std::shared_ptr<MediaFolderInstance> createOrReturn(
        const QString& path, const std::shared_ptr<LibraryInstance>& library);
    // Makes libraries create the items of the media folders their settings name.
    static void installLibraryFactory();

    MediaFolderInstance() = default;
    MediaFolderInstance(
        const std::shared_ptr<PhysicalMediaFolder>& folder, const std::shared_ptr<LibraryInstance>& library);
    ~MediaFolderInstance() override;
    static void registerArchiveClass();

    std::shared_ptr<PhysicalMediaFolder> physicalMediaFolder() const;
    void setPhysicalMediaFolder(const std::shared_ptr<PhysicalMediaFolder>& folder);
    QString physicalMediaFolderUUID() const;
    std::shared_ptr<LibraryInstance> library() const;
    void setLibrary(const std::shared_ptr<LibraryInstance>& library);
    QString libraryUUID() const;
    bool isLinkedToFilteredLibrary() const { return m_isLinkedToFilteredLibrary; }
    void setIsLinkedToFilteredLibrary(bool linked) { m_isLinkedToFilteredLibrary = linked; }
    bool isBeingCreated() const { return m_isBeingCreated; }
    void setIsBeingCreated(bool creating) { m_isBeingCreated = creating; }
    bool isTornDown() const { return m_tornDown; }

    // Children.
    std::vector<std::shared_ptr<MediaFolderEventInstance>> mediaFolderEvents() const;
    std::shared_ptr<MediaFolderEventInstance> mediaFolderEventForEvent(const EventInstance& event) const;
    void addMediaFolderEvent(const std::shared_ptr<MediaFolderEventInstance>& child);
    // Tears the child down and removes it; the item may then leave too.
    void removeMediaFolderEvent(const std::shared_ptr<MediaFolderEventInstance>& child);
    // Leaves the catalogue when it has no child, is not its library's current
    // media folder and is not being made, or whenever its library is torn down.
    void removeIfUnused();
    // The same, on a later turn of the main thread (after the library changed
    // its media location).
    void removeIfUnusedLater();

    // Sizes, choices and gains.
    uint64_t totalSize() const { return m_totalSize; }
    uint64_t hqSize() const { return m_hqSize; }
    uint64_t proxySize() const { return m_proxySize; }
    uint64_t originalsSize() const;
    QDateTime lastModified() const;
    CleaningChoice shouldDelete(GeneratedMediaKind kind) const;
    // Sets the item's choice; an optimized or proxy choice goes down to the children.
    void setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice);
    bool canDelete(GeneratedMediaKind kind) const;
    bool canDoClean() const;
    void updateSizes();
    void updateGain();
    void updatePotentialGain();
    void eventUpdated(const MediaFolderEventInstance& child);
    void eventConditionsWereChanged();
    void libraryConditionsWereChanged();

    // Presentation.
    bool isCurrentMediaFolder() const;
    QString displayName() const;
    QString infoText() const;
    QString icon() const;
    QString externalMediaIcon() const;
    QString closedDisclosureIcon() const;
    QString openedDisclosureIcon() const;
    bool searchMatchesName() const { return m_searchMatchesName; }
    bool searchMatchesChild() const { return m_searchMatchesChild; }
    QString description() const;

    // RootItem.
    QString fullPath() const override;
    bool missing() const override;
    bool isLeaf() const override { return false; }
    bool showCheckbox(GeneratedMediaKind kind) const override;
    uint64_t totalSizeForSort() const override { return m_totalSize; }
    uint64_t potentialGainForSort() const override { return potentialGain(); }
    void reactToOnlineStatus() override;
    void tearDown() override;
    bool updateSearchCondition(const SearchCondition& condition) override;
    void updateRow(RowView& row) override;

    // BargraphDataSource.
    uint64_t barGraphTotalSize() const override { return m_totalSize; }
    double barGraphKeptPercent(GeneratedMediaKind kind) const override;
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    std::shared_ptr<MediaFolderInstance> sharedItem();
    void post(const QString& name);

    mutable std::recursive_mutex m_mutex; // the item lock
    std::recursive_mutex m_conditionsMutex; // serialises the fold and the push of choices
    bool m_updatingEventConditions = false; // guarded by m_conditionsMutex
    std::weak_ptr<PhysicalMediaFolder> m_folder;
    QString m_folderUUID;
    std::weak_ptr<LibraryInstance> m_library;
    QString m_libraryUUID;
    std::vector<std::shared_ptr<MediaFolderEventInstance>> m_children;
    QDateTime m_lastModified;
    PerKind<CleaningChoice> m_choices;
    uint64_t m_hqSizeToDelete = 0;
    uint64_t m_proxySizeToDelete = 0;

    std::atomic<uint64_t> m_totalSize = 0;
    std::atomic<uint64_t> m_hqSize = 0;
    std::atomic<uint64_t> m_proxySize = 0;
    std::atomic<bool> m_canDeleteHQ = false;
    std::atomic<bool> m_canDeleteProxy = false;
    std::atomic<bool> m_isLinkedToFilteredLibrary = false;
    std::atomic<bool> m_isBeingCreated = false;
    std::atomic<bool> m_searchMatchesName = false;
    std::atomic<bool> m_searchMatchesChild = false;
    std::atomic<bool> m_tornDown = false;
};

} // namespace qy
