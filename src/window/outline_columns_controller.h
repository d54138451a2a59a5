#pragma once

#include "ui/outline_header_view.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace qy {

class LibraryOutlineView;
class Preferences;
class RootItem;

// The outline's columns and bar mode for the main window: the sortable
// headers show the stored sort and ask the window to sort; the Fixed and
// Proportional buttons switch the bars and remember the choice under
// "proportionalBars" (a change made elsewhere, a menu, shows here too); the
// shared kind has no column, so no item keeps a shared mark: they are cleared
// at start and whenever "showShared" or "showFlow" changes.
class OutlineColumnsController : public QObject {
    Q_OBJECT
public:
    using Sorter = std::function<void(const QString& key, bool ascending)>;
    using RootItems = std::function<std::vector<std::shared_ptr<RootItem>>()>;

    OutlineColumnsController(LibraryOutlineView* outline, Preferences& preferences, Sorter sort, RootItems rootItems,
                             QObject* parent = nullptr);

    // The sort keys of the display pipeline, by header.
    static QString sortKey(OutlineSortKey header);
    static OutlineSortKey header(const QString& sortKey);

    // Shows the stored sort and bar mode and clears the shared marks.
    void showAndHideColumns();
    void setDisplayProportionalBars(bool proportional);

private:
    QPointer<LibraryOutlineView> m_outline;
    Preferences& m_preferences;
    Sorter m_sort;
    RootItems m_rootItems;
};

} // namespace qy
