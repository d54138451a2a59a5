#pragma once

#include <map>

class QAction;
class QMenu;

namespace qy {

// The enabled state the main window gives menu items as its selection
// changes, kept so that an item shows the state last given each time its menu
// opens. An item gets a tag of its own the first time its state is recorded
// (1000, then 1001, ...), kept on the action itself; an item never recorded
// is enabled.
class MenuItemStatus {
public:
    static constexpr int FirstTag = 1000;

    // Sets the item's enabled state and records it under its tag.
    void enableMenuItem(QAction* action, bool enabled);
    // The recorded state of the item, else true.
    bool validate(const QAction* action) const;
    // The item's tag, 0 before its state was first recorded.
    static int tagOf(const QAction* action);
    // Gives every item of the menu its recorded state (as the menu opens).
    void validateMenu(const QMenu* menu) const;

private:
    std::map<int, bool> m_status;
    int m_nextTag = FirstTag;
};

} // namespace qy
