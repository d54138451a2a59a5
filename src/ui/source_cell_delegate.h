#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

namespace qy {

struct SourceRowState;

// Paints a row of the sources list from its SourceRowState: the on, mixed or
// off mark of the row (ThreeStateTableView) with its hover highlight and
// fade, the activation check box, the picture of the volume or folder ("source-volume",
// "source-network-volume", "source-folder" or the source's pictogram), its
// name, the volume or free space, the gain, the bar graph of its generated
// media and the scan button,
// which turns while the source is scanned. An inaccessible source (volume
// away, folder missing, source off) is dimmed. A click on the scan button
// asks to start or cancel the scan, one on the check box to turn the source
// on or off, one on the bar graph to show the source's sizes; none of them
// changes the row's mark.
class SourceCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int RowHeight = 58;

    explicit SourceCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // Where the parts of a row drawn in rect lie.
    static QRect checkBoxRect(const QRect& rect);
    static QRect iconRect(const QRect& rect);
    static QRect scanButtonRect(const QRect& rect);
    static QRect barGraphRect(const QRect& rect);

signals:
    // The activation check box was clicked: the source is to be turned to
    // `active`, with the modifiers held (see SourcesController).
    void activeClicked(const QModelIndex& index, bool active, Qt::KeyboardModifiers modifiers);
    void startScanClicked(const QModelIndex& index);
    void cancelScanClicked(const QModelIndex& index);
    // The bar graph was clicked; rect is where it is drawn, in the view's
    // viewport, for placing the size popup.
    void barGraphClicked(const QModelIndex& index, const QRect& rect);

private:
    void paintBackground(QPainter& painter, const QStyleOptionViewItem& option, int row) const;
    void paintCell(QPainter& painter, const QStyleOptionViewItem& option, const SourceRowState& state) const;
    void keepTurning(const QStyleOptionViewItem& option) const;

    // The turning of the scan buttons: one clock for every row, a timer that
    // repaints the list while a scanning row was painted lately.
    QElapsedTimer m_clock;
    mutable QTimer m_turnTimer;
    mutable qint64 m_lastTurningPaint = -1;
    mutable QPointer<QWidget> m_viewport;
};

} // namespace qy
