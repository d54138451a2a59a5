#pragma once

#include "ui/row_popups.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QModelIndex;
class QWidget;

namespace qy {

class LibraryOutlineView;

// Opens the row popups from the library outline's in-row controls: the
// comment button, the bar graph, and the external-media and open-elsewhere
// buttons (the media problems). Rows on which a copy or move runs open
// nothing on hover; scrolling closes every popup. The popups are laid over
// host, the window's content.
class OutlinePopups : public QObject {
    Q_OBJECT

public:
    // The item behind a row of the outline (empty for rows without one).
    using ItemResolver = std::function<RowItem(const QModelIndex&)>;

    OutlinePopups(LibraryOutlineView* outline, QWidget* host, ItemResolver resolver);

    RowPopups& popups() { return *m_popups; }

private:
    // A rectangle of the outline's viewport in host coordinates.
    QRect toHost(const QRect& rect) const;
    static bool copyRuns(const QModelIndex& index);

    QPointer<LibraryOutlineView> m_outline;
    QPointer<QWidget> m_host;
    RowPopups* m_popups = nullptr;
    ItemResolver m_resolver;
};

} // namespace qy
