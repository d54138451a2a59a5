/*
 * Supplies the outline with rows that only inform: the states and sizes are constants, and just
 * the icon, the texts and the library can be set. Offline is the one state that is true, so
 * updateRow() draws the row as not online and its name as not editable. The lock guards the four
 * settable fields.
 */
#include "model/placeholder_instance.h"

#include "model/library_instance.h"
#include "model/row_view.h"

#include <QCoreApplication>

namespace qy {

QString PlaceholderInstance::displayName() const
{
    std::lock_guard lock(m_mutex);
    return m_displayName;
}

void PlaceholderInstance::setDisplayName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_displayName = name;
}

QString PlaceholderInstance::icon() const
{
    std::lock_guard lock(m_mutex);
    return m_icon;
}

void PlaceholderInstance::setIcon(const QString& imageName)
{
    std::lock_guard lock(m_mutex);
    m_icon = imageName;
}

QString PlaceholderInstance::infoString() const
{
    std::lock_guard lock(m_mutex);
    return m_infoString;
}

void PlaceholderInstance::setInfoString(const QString& info)
{
    std::lock_guard lock(m_mutex);
    m_infoString = info;
}

// The library is held weakly, so a placeholder does not keep it alive; null once it is gone.
std::shared_ptr<LibraryInstance> PlaceholderInstance::library() const
{
    std::lock_guard lock(m_mutex);
    return m_library.lock();
}

void PlaceholderInstance::setLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    std::lock_guard lock(m_mutex);
    m_library = library;
}

bool PlaceholderInstance::isLeaf() const
{
    return true;
}

bool PlaceholderInstance::onlineState() const
{
    return false;
}

bool PlaceholderInstance::offlineState() const
{
    return true;
}

bool PlaceholderInstance::missingState() const
{
    return false;
}

bool PlaceholderInstance::normalState() const
{
    return false;
}

uint64_t PlaceholderInstance::gain() const
{
    return 0;
}

uint64_t PlaceholderInstance::potentialGain() const
{
    return 0;
}

uint64_t PlaceholderInstance::totalSizeForSort() const
{
    return 0;
}

uint64_t PlaceholderInstance::potentialGainForSort() const
{
    return 0;
}

QString PlaceholderInstance::fullPath() const
{
    return QStringLiteral("--");
}

// Each getter takes the lock for itself. It must not be held here, because a std::mutex cannot be
// locked twice by one thread.
void PlaceholderInstance::updateRow(RowView& row)
{
    const bool online = onlineState();
    row.setIcon(icon());
    row.setName(displayName(), online && nameIsEditable(), online);
    row.setLabel(infoString(), online);
}

// A library named "Films" gives "Films Cache"; a null library leaves the part before " Cache"
// empty. The name is copied now, so a library renamed later does not change it.
std::shared_ptr<PlaceholderCacheInstance> PlaceholderCacheInstance::create(const std::shared_ptr<LibraryInstance>& library)
{
    auto placeholder = std::make_shared<PlaceholderCacheInstance>();
    placeholder->setIcon(QStringLiteral("cache-disconnected"));
    placeholder->setDisplayName(QStringLiteral("%1 Cache").arg(library ? library->displayName() : QString()));
    placeholder->setInfoString(QCoreApplication::translate("PlaceholderInstance", "Unknown location"));
    placeholder->setLibrary(library);
    placeholder->setShouldBeDisplayed(true);
    return placeholder;
}

} // namespace qy
