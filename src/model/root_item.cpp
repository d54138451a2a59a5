/*
 * Supplies the defaults an item keeps unless its class overrides them, and derives its states from
 * two answers: whether the volume is online and whether the item is missing. The state methods ask
 * the virtual missing(), so overriding it alone shifts them too. The mutex covers just the volume
 * link and the path.
 */
#include "model/root_item.h"

#include "model/search_condition.h"
#include "model/volume.h"

namespace qy {

std::shared_ptr<Volume> RootItem::volume() const
{
    std::lock_guard lock(m_mutex);
    return m_volume.lock();
}

void RootItem::setVolume(const std::shared_ptr<Volume>& volume)
{
    std::lock_guard lock(m_mutex);
    m_volume = volume;
}

QString RootItem::pathFromMountPoint() const
{
    std::lock_guard lock(m_mutex);
    return m_pathFromMountPoint;
}

void RootItem::setPathFromMountPoint(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_pathFromMountPoint = path;
}

bool RootItem::volumeIsOnline() const
{
    // The strong pointer keeps the volume alive through the call, and volume() has released
    // m_mutex by then, so online() runs without this item's lock.
    const std::shared_ptr<Volume> v = volume();
    return v && v->online();
}

bool RootItem::onlineState() const { return volumeIsOnline() && !missing(); }
bool RootItem::offlineState() const { return !volumeIsOnline(); }
// Offline outranks missing: a missing item on an offline volume answers true to offlineState()
// alone.
bool RootItem::missingState() const { return missing() && volumeIsOnline(); }
bool RootItem::normalState() const { return !missing() && volumeIsOnline(); }
bool RootItem::openState() const { return false; }
bool RootItem::onlineAndClosedState() const { return !openState() && onlineState(); }
bool RootItem::isLeaf() const { return true; }
bool RootItem::showCheckbox(GeneratedMediaKind) const { return false; }
uint64_t RootItem::totalSizeForSort() const { return 0; }
uint64_t RootItem::potentialGainForSort() const { return 0; }
void RootItem::tearDown() { }
void RootItem::reactToOnlineStatus() { }
// An empty search matches, so plain items stay in when nothing is searched.
bool RootItem::updateSearchCondition(const SearchCondition& condition) { return condition.text().isEmpty(); }
QString RootItem::fullPath() const { return QStringLiteral(""); }
void RootItem::handleItemMove() { }
void RootItem::updateRow(RowView&) { }
void RootItem::handleESEvent(const ESEvent&) { }

bool RootItem::followsFileEvents() const { return false; }

void RootItem::refreshUnwatched(quint64, LookDone done)
{
    // Reports zero time at once, on the caller's thread; calling an empty std::function would
    // throw.
    if (done)
        done(0);
}

quint64 RootItem::lookedWholeSince() const { return 0; }

} // namespace qy
