#pragma once

#include "model/bargraph_data_source.h"
#include "model/media_link_info.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace qy {

class EventInstance;
class RowView;
class SearchCondition;

// What the outline shows of one event and how the event answers the search:
// its images, info text with links to its media, row, bar graph, search
// matches and comment. One per event (EventInstance::presentation()); it
// holds the results of the last search, the event holds everything else.
class EventPresentation {
public:
    EventPresentation() = default;
    EventPresentation(const EventPresentation&) = delete;
    EventPresentation& operator=(const EventPresentation&) = delete;

    // States of the event's library; none without a library.
    static bool onlineState(const EventInstance& event);
    static bool offlineState(const EventInstance& event);
    static bool missingState(const EventInstance& event);
    static bool normalState(const EventInstance& event);
    static bool canDoClean(const EventInstance& event);
    static bool showCheckbox(const EventInstance& event, GeneratedMediaKind kind);
    static uint64_t mediaSize(const EventInstance& event);

    static QString icon(const EventInstance& event);
    QString commentImage(const EventInstance& event) const;
    QString exportsImage(const EventInstance& event) const;
    static QString externalMediaIcon(const EventInstance& event);
    QString closedDisclosureIcon() const;
    QString openedDisclosureIcon() const;
    // "<n> internal media, <n> external media", each count a link to its
    // files when there are some.
    InfoText infoText(const EventInstance& event) const;

    void updateRow(const std::shared_ptr<EventInstance>& event, RowView& row);
    // Tests the event, its media and its projects; true when any matched.
    bool updateSearchCondition(const EventInstance& event, const SearchCondition& condition);

    bool searchMatchesName() const { return m_searchMatchesName; }
    bool searchMatchesChild() const { return m_searchMatchesChild; }
    bool searchMatchesComment() const { return m_searchMatchesComment; }
    bool searchMatchesExternalMedia() const { return m_searchMatchesExternalMedia; }
    bool searchMatchesInternalMedia() const { return m_searchMatchesInternalMedia; }
    bool searchMatchesExport() const { return m_searchMatchesExport; }
    // The internal originals that matched the last search with a text.
    QStringList matchedInternalMediaFilenames() const;

    // Rereads the event folder's comment: in the background (the answer is
    // stored on the main thread, then "RootItemUpdatedNotification"), or at
    // once while online. A comment that cannot be read keeps the one known.
    // Events of a cache bundle have no comment.
    static void recacheFinderCommentBackground(const std::shared_ptr<EventInstance>& event, bool background);
    // Writes the comment; false (and the old one kept) when it cannot be written.
    static bool changeFinderComment(const std::shared_ptr<EventInstance>& event, const QString& text);

private:
    std::atomic<bool> m_searchMatchesName = false;
    std::atomic<bool> m_searchMatchesChild = false;
    std::atomic<bool> m_searchMatchesComment = false;
    std::atomic<bool> m_searchMatchesExternalMedia = false;
    std::atomic<bool> m_searchMatchesInternalMedia = false;
    std::atomic<bool> m_searchMatchesExport = false;
    mutable std::mutex m_mutex;
    QStringList m_matchedInternalMediaFilenames;
    std::shared_ptr<const BargraphDataSource> m_barGraph; // made on the first row update
    // Bumped by each comment read and write: a read answered after a later
    // read or write was made is stale and dropped.
    std::atomic<uint64_t> m_commentGeneration = 0;
};

} // namespace qy
