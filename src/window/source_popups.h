#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QModelIndex;

namespace qy {

class RowPopups;
class SourcesPane;

// Opens the size popup from the bar graphs of the sources list, as the
// outline's bar graphs open it: a click on a source's bar graph shows the
// source's sizes beside it, and the pointer leaving that bar graph closes
// them. The popup is laid over the host of the window's row popups, so that
// scrolling either list, dragging a source or Escape closes it too.
class SourcePopups : public QObject {
    Q_OBJECT

public:
    SourcePopups(SourcesPane* pane, RowPopups& popups, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void barGraphClicked(const QModelIndex& index, const QRect& rect);
    // Whether a point of the list's viewport lies on a row's bar graph.
    bool onBarGraph(const QPoint& position) const;
    // A rectangle of the list's viewport in host coordinates.
    QRect toHost(const QRect& rect) const;

    QPointer<SourcesPane> m_pane;
    RowPopups& m_popups;
    bool m_onBarGraph = false;
};

} // namespace qy
