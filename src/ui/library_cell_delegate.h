#pragma once

#include "model/generated_media_kind.h"
#include "ui/bar_graph.h"
#include "ui/outline_columns.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

#include <vector>

namespace qy {

class RowState;

// A control drawn inside an outline row.
enum class RowControl {
    None,
    Disclosure,
    Checkbox,
    OpenInFinalCut,
    ExternalMedia,
    Exports,
    Comments,
    Menu,
    Link,
    BarGraph,
    Progress, // the per-row progress bar, which swallows clicks
};

// What lies under a point of a row: the control, its kind (check boxes) or
// run (links of the info text), and where it is drawn.
struct RowHit {
    RowControl control = RowControl::None;
    GeneratedMediaKind kind = GeneratedMediaKind::HQ;
    int run = -1;
    QRect rect;

    bool operator==(const RowHit& other) const
    {
        return control == other.control && (control != RowControl::Checkbox || kind == other.kind)
            && (control != RowControl::Link || run == other.run);
    }
    bool isPressable() const
    {
        return control != RowControl::None && control != RowControl::BarGraph && control != RowControl::Progress;
    }
};

// The clean boxes in the order the columns show them (the outline has no
// Shared column), which is also the order of the keys that reach them in the
// outline (Alt+1 to Alt+4).
inline constexpr GeneratedMediaKind kBoxOrder[] = { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy,
                                                    GeneratedMediaKind::Flow, GeneratedMediaKind::Render,
                                                    GeneratedMediaKind::Shared };
// The key that takes the outline's keyboard to a row's box of this kind.
QKeySequence boxKey(GeneratedMediaKind kind);

// Paints every kind of library outline row from its row state (libraries,
// caches, events, media folders and their events, projects, external-media
// groups, placeholders) and finds the control under a point. It keeps no
// state of its own per row except the bar graphs' last values, so that a
// change of a bar animates for 0.1 s. The view tells it which control the
// pointer is over, which one is pressed and which one has the keyboard.
class LibraryCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LibraryCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The in-place name editor of a row whose model lets its name be edited
    // (Qt::ItemIsEditable): an EditableTextField over the name, white text
    // on the dark row, the name without the bundle's extension. Return or
    // the focus leaving hands the name to the model (Qt::EditRole) when it
    // changed; Escape closes it and keeps the name.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Where the row's name is drawn, in view coordinates (empty for none).
    QRect nameRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The control at pos (view coordinates) of the row drawn in option.rect.
    RowHit hitTest(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& pos) const;
    // The tip for the point: what a clean check box marks and its key, what
    // the gain means.
    QString toolTip(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& pos) const;
    // What a clean check box of this kind marks.
    static QString checkboxTip(GeneratedMediaKind kind);
    // The row's controls that can be pressed now, in keyboard order: left
    // to right as they stand.
    std::vector<RowHit> pressableControls(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The controls the row draws greyed, that nothing can press now: boxes
    // that cannot be ticked, the exports button of an item with nothing
    // exported, a library's menu that is off. Screen readers read them.
    std::vector<RowHit> disabledControls(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Whether a control of the row can be pressed now.
    static bool isEnabled(const RowState& row, const RowHit& hit);

    void setHover(const QModelIndex& index, const RowHit& hit);
    void setPressed(const QModelIndex& index, const RowHit& hit);
    void setKeyboardFocus(const QModelIndex& index, const RowHit& hit);

    // Bars of equal length, or proportional to the biggest item of the list.
    void setProportionalBars(bool proportional);
    bool proportionalBars() const { return m_proportional; }
    // The size a full-length bar stands for in the proportional mode. A new
    // scale is applied at once, not animated.
    void setBiggestSize(uint64_t size);
    uint64_t biggestSize() const { return m_biggestSize; }
    // Bar changes from now on are drawn at once (tests, benchmarks) or animated.
    void setAnimated(bool animated) { m_animated = animated; }

    static LibraryCellType cellType(const QModelIndex& index);
    static const RowState* rowState(const QModelIndex& index);

signals:
    // A bar graph is being animated: the view should repaint.
    void animationFrame();

private:
    struct BarAnimation {
        BarGraphFrame from;
        BarGraphFrame to;
        qint64 start = -1;
    };

    void paintLibraryCell(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                          const RowState& row, const OutlineColumns::CellGeometry& g) const;
    void paintButton(QPainter& painter, const QRect& rect, const QString& image, const QModelIndex& index,
                     const RowHit& hit, bool enabled) const;
    void paintCheckbox(QPainter& painter, const RowState& row, GeneratedMediaKind kind, const QRect& rect,
                       const QModelIndex& index) const;
    void paintName(QPainter& painter, const QRect& rect, const RowState& row, const QFont& font) const;
    void paintInfoText(QPainter& painter, const QRect& rect, const RowState& row, const QFont& font,
                       const QModelIndex& index) const;
    void paintBar(QPainter& painter, const QRect& rect, const RowState& row) const;
    bool isHover(const QModelIndex& index, const RowHit& hit) const;
    bool isPressed(const QModelIndex& index, const RowHit& hit) const;
    bool isFocused(const QModelIndex& index, const RowHit& hit) const;

    QPersistentModelIndex m_hoverIndex;
    RowHit m_hover;
    QPersistentModelIndex m_pressedIndex;
    RowHit m_pressed;
    QPersistentModelIndex m_focusIndex;
    RowHit m_focus;
    bool m_proportional = false;
    uint64_t m_biggestSize = 0;
    bool m_animated = true;
    mutable QHash<const RowState*, BarAnimation> m_bars;
    mutable QTimer m_animationTimer;
    QElapsedTimer m_clock;
};

} // namespace qy
