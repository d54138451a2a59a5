#pragma once

#include "platform/archivable.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <mutex>

namespace qy {

class RowView;

class EventInstance;
class SearchCondition;

// One project of an event: a folder directly inside the event folder holding
// its own "CurrentVersion.fcpevent". The event's project list makes it; the
// event database reader fills its description, notes and media identifier.
// It follows renames of its folder inside the event and takes its online and
// missing states from its event.
//
// The folder is followed without an open descriptor (one would keep the disk
// from being unmounted): the project records the folder's identity (device,
// inode) and finds it again among the event folder's direct entries.
//
// Thread safety: every member may be called from any thread.
class ProjectInstance : public std::enable_shared_from_this<ProjectInstance>, public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYProjectInstance");

    static std::shared_ptr<ProjectInstance> create(const QString& pathFromEvent, const std::shared_ptr<EventInstance>& event);
    ProjectInstance();
    static void registerArchiveClass();

    std::shared_ptr<EventInstance> event() const;
    void setEvent(const std::shared_ptr<EventInstance>& event);
    int64_t sortOrder() const;
    void setSortOrder(int64_t order);
    QString pathFromEvent() const;
    QString fullPath() const;
    QString displayName() const;
    QDateTime lastModified() const;
    QDateTime dateCreated() const;
    QDateTime lastChangeWitnessed() const;
    QString infoString() const;
    void setInfoString(const QString& info);
    QString notes() const;
    void setNotes(const QString& notes);
    // Export records (dictionaries of a share), newest first; never null.
    QVariantList exports() const;
    void setExports(const QVariantList& exports);
    bool hasExports() const;
    QString mediaIdentifier() const;
    void setMediaIdentifier(const QString& identifier);
    bool missing() const;
    bool searchMatchesName() const;
    bool searchMatchesComment() const;
    bool searchMatchesExport() const;
    uint64_t totalSize() const { return 0; }
    uint64_t potentialGain() const { return 0; }
    uint64_t totalSizeForSort() const { return 0; }
    uint64_t potentialGainForSort() const { return 0; }
    bool isLeaf() const { return true; }
    bool nameIsEditable() const { return false; }
    bool openState() const { return false; }

    // States, from the event.
    bool onlineState() const;
    bool offlineState() const;
    bool missingState() const;
    bool normalState() const;
    QString icon() const;
    QString commentImage() const;
    QString exportsImage() const;

    // Folder tracking.
    // The folder's current path; empty when it is no longer in the event folder.
    QString getCurrentPath() const;
    // Takes the folder's current name; keeps the former place when the folder
    // cannot be found (and marks the project gone).
    void setupFromPath();
    // True when the folder is gone (the event then drops the project).
    bool handlePotentialFolderChange();
    void observeForFolderChanges();
    void stopObservingForFolderChanges();
    void reactToOnlineStatus();

    // Fills the project's row: icon, name, info, comment and exports images, date.
    void updateRow(RowView& row) const;

    // Search: sets the three match flags; true when any matched.
    bool updateSearchCondition(const SearchCondition& condition);
    // The name of an export record: "title", else the "TITLE" of its "meta",
    // else the file name of the first "resultStr"; empty when none.
    static QString exportName(const QVariantMap& record);

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    bool volumeOnline() const;
    void post();

    mutable std::mutex m_mutex;
    std::weak_ptr<EventInstance> m_event;
    int64_t m_sortOrder = 0;
    QString m_pathFromEvent;
    QString m_fullPath;
    QString m_displayName;
    QDateTime m_lastModified;
    QDateTime m_dateCreated;
    QDateTime m_lastChangeWitnessed;
    QString m_infoString = QStringLiteral("");
    QString m_notes;
    QVariantList m_exports;
    QString m_mediaIdentifier;
    bool m_missing = false;
    bool m_searchMatchesName = false;
    bool m_searchMatchesComment = false;
    bool m_searchMatchesExport = false;
    bool m_deleted = false;
    bool m_watching = false;
    uint64_t m_watchedDevice = 0;
    uint64_t m_watchedInode = 0;
};

} // namespace qy
