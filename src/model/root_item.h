#pragma once

#include "model/generated_media_kind.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qy {

class ESEvent;
class RowView;
class SearchCondition;
class Volume;

// The common base of every top-level catalogue item: library, cache, media
// folder, external-media group and placeholder. It knows its volume (weakly),
// its place below the volume's mount point and its outline state, derives its
// online, offline, missing and normal states, and declares the hooks that the
// volume, the sources and the main window send to any item.
class RootItem : public std::enable_shared_from_this<RootItem> {
public:
    RootItem() = default;
    RootItem(const RootItem&) = delete;
    RootItem& operator=(const RootItem&) = delete;
    virtual ~RootItem() = default;

    std::shared_ptr<Volume> volume() const;
    void setVolume(const std::shared_ptr<Volume>& volume);

    QString pathFromMountPoint() const;
    void setPathFromMountPoint(const QString& path);

    bool expandedInOutlineView() const { return m_expanded; }
    void setExpandedInOutlineView(bool expanded) { m_expanded = expanded; }
    int64_t sortOrder() const { return m_sortOrder; }
    void setSortOrder(int64_t order) { m_sortOrder = order; }
    virtual bool missing() const { return m_missing; }
    void setMissing(bool missing) { m_missing = missing; }
    bool shouldBeDisplayed() const { return m_shouldBeDisplayed; }
    void setShouldBeDisplayed(bool displayed) { m_shouldBeDisplayed = displayed; }
    virtual uint64_t gain() const { return m_gain; }
    void setGain(uint64_t gain) { m_gain = gain; }
    virtual uint64_t potentialGain() const { return m_potentialGain; }
    void setPotentialGain(uint64_t gain) { m_potentialGain = gain; }

    // Derived states; an item without a volume (or whose volume is gone) is not online.
    virtual bool onlineState() const;
    virtual bool offlineState() const;
    virtual bool missingState() const;
    virtual bool normalState() const;
    virtual bool openState() const;
    bool onlineAndClosedState() const;

    virtual bool isLeaf() const;
    virtual bool showCheckbox(GeneratedMediaKind kind) const;
    virtual uint64_t totalSizeForSort() const;
    virtual uint64_t potentialGainForSort() const;

    // Sent when the item leaves the catalogue.
    virtual void tearDown();
    // Sent when the volume's online state changes and when the window refreshes.
    virtual void reactToOnlineStatus();
    // Tests the item against the search; answers whether it or a child matched.
    virtual bool updateSearchCondition(const SearchCondition& condition);
    // The item's absolute path; empty when it has none.
    virtual QString fullPath() const;
    // Sent when the item's folder may have moved.
    virtual void handleItemMove();
    // Fills the item's outline row.
    virtual void updateRow(RowView& row);
    // One file-system event below the volume's mount point.
    virtual void handleESEvent(const ESEvent& event);
    // Whether handleESEvent needs the folder at fullPath() watched (as far as
    // the bundle watch scope goes); the base class hears nothing.
    virtual bool followsFileEvents() const;
    // Sent by the periodic refresh: looks for the changes the volume's stream
    // does not report and measures again what changed. wholeWatchTurn is the
    // volume's wholeWatchTurn() of the item's folder: where it is no later
    // than lookedWholeSince() the stream reported every change in the folders
    // it watches since then, and only those it leaves out are looked at;
    // otherwise (0: the limit of watches having left the tree unwatched or in
    // part, or events lost) every change is looked for.
    // done, when given, is called once the look has run (on the thread it ran
    // on) or was dropped, with the processor time it took in nanoseconds.
    using LookDone = std::function<void(qint64 processorNs)>;
    virtual void refreshUnwatched(quint64 wholeWatchTurn, LookDone done = {});
    // WatchTurns::last() when the last comparison of the whole item with its
    // disk began (its first measure in this session among them): watches set
    // up at a later turn came after it. 0 for none.
    virtual quint64 lookedWholeSince() const;

protected:
    bool volumeIsOnline() const;

private:
    std::weak_ptr<Volume> m_volume;
    mutable std::mutex m_mutex; // guards the fields that are not atomic
    QString m_pathFromMountPoint;
    std::atomic<bool> m_expanded = false;
    std::atomic<int64_t> m_sortOrder = 0;
    std::atomic<bool> m_missing = false;
    std::atomic<bool> m_shouldBeDisplayed = false;
    std::atomic<uint64_t> m_gain = 0;
    std::atomic<uint64_t> m_potentialGain = 0;
};

} // namespace qy
