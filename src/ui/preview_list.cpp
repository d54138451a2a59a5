#include "ui/preview_list.h"

#include <QDesktopServices>

namespace qy {

bool PreviewList::open() const
{
    for (const QUrl& url : m_items)
        QDesktopServices::openUrl(url);
    return !m_items.isEmpty();
}

} // namespace qy
