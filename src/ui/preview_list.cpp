/*
 * Stores the open state and signals real changes only, so a panel that reports its own closing
 * does not set off an endless exchange.
 */
#include "ui/preview_list.h"

namespace qy {

void PreviewList::setPanelOpen(bool open)
{
    if (open == m_panelOpen)
        return;
    m_panelOpen = open;
    emit panelOpenChanged(open);
}

} // namespace qy
