/*
 * Remembers enabled states by a number stored on each action. enableMenuItem() assigns the number
 * and writes the state; validateMenu() later applies it again through validate().
 */
#include "app/menu_item_status.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace qy {

namespace {

// A property of the action rather than its data, which callers may use.
constexpr const char* kTagProperty = "qyMenuItemTag";

} // namespace

int MenuItemStatus::tagOf(const QAction* action)
{
    // An unset property reads as 0, which is free to mean "no tag" because tags start at 1000.
    return action ? action->property(kTagProperty).toInt() : 0;
}

void MenuItemStatus::enableMenuItem(QAction* action, bool enabled)
{
    if (!action)
        return;
    action->setEnabled(enabled);
    int tag = tagOf(action);
    if (tag == 0) {
        tag = m_nextTag++;
        action->setProperty(kTagProperty, tag);
    }
    m_status[tag] = enabled;
}

bool MenuItemStatus::validate(const QAction* action) const
{
    const auto found = m_status.find(tagOf(action));
    return found == m_status.end() || found->second;
}

void MenuItemStatus::validateMenu(const QMenu* menu) const
{
    for (QAction* action : menu->actions()) {
        // Untagged items keep whatever state they have.
        if (tagOf(action) != 0)
            action->setEnabled(validate(action));
    }
}

} // namespace qy
