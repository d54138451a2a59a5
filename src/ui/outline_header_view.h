#pragma once

#include <QHeaderView>

#include <array>

namespace qy {

class SegmentedControl;

// The columns by which the outline can be sorted.
enum class OutlineSortKey { Name = 0, Modified = 1, TotalSize = 2, Gain = 3 };

// The strip above the library outline: the column headers lined up over the
// parts of the rows ("Name", "Last Modified", "Total Size", the two bar
// modes as the segments of one control, "Potential Space Savings" over the
// kinds' columns). The four sortable headers show a blue pill and an arrow on the sort key: a click on
// that header turns the direction round, a click on another one sorts by it
// in the direction it last had. Which order a direction means for each key is
// the sorting's own business.
class OutlineHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit OutlineHeaderView(QWidget* parent = nullptr);

    // Shows a stored sort without asking for one.
    void setSortKey(OutlineSortKey key, bool ascending);
    OutlineSortKey sortKey() const { return m_sortKey; }
    bool isAscending(OutlineSortKey key) const { return m_ascending[static_cast<size_t>(key)]; }

    void setProportionalBars(bool proportional);
    bool proportionalBars() const { return m_proportional; }

    // The header's text over a column, which screen readers name its figures by.
    static QString title(OutlineSortKey key);

    QSize sizeHint() const override;
    // Where a header is drawn, for tests and accessibility.
    QRect sortHeaderRect(OutlineSortKey key) const;
    // The Fixed and Proportional segments.
    SegmentedControl* barModeControl() const { return m_barModes; }

signals:
    void sortRequested(qy::OutlineSortKey key, bool ascending);
    void barModeRequested(bool proportional);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Part { None, Sort };
    struct Hit {
        Part part = Part::None;
        OutlineSortKey key = OutlineSortKey::Name;
        bool operator==(const Hit&) const = default;
    };
    Hit hitAt(const QPoint& pos) const;
    void paintSortHeader(QPainter& painter, OutlineSortKey key, const QString& text, const QRect& rect,
                         Qt::Alignment alignment) const;

    OutlineSortKey m_sortKey = OutlineSortKey::Name;
    std::array<bool, 4> m_ascending { true, true, true, true };
    bool m_hasSortKey = false;
    bool m_proportional = false;
    Hit m_pressed;
    SegmentedControl* m_barModes;
};

} // namespace qy

Q_DECLARE_METATYPE(qy::OutlineSortKey)
