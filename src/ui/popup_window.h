#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

namespace qy {

// A plain widget that reports the pointer entering, leaving and pressing it.
class TrackingWidget : public QWidget {
    Q_OBJECT

public:
    explicit TrackingWidget(QWidget* parent = nullptr);

signals:
    void entered(qy::TrackingWidget* widget);
    void exited(qy::TrackingWidget* widget);
    void clicked(qy::TrackingWidget* widget);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The small panel shown beside a row: it wraps one content widget, points at
// a spot of its host (the main window) with a triangular arrow, draws its own
// rounded background, and tells when the pointer enters or leaves it. It is
// a frameless child of the host laid over it and always placed inside it:
// right of the spot with the arrow on its left side, or left of it with the
// arrow on its right side when the host has no room on the right; centred
// on the spot's height and pushed in from the host's top and bottom edges,
// the arrow still pointing at the spot. When the keyboard leaves the popup
// (Tab past its last control, Shift+Tab before its first, or the popup
// closing while it has it), it goes back to the control it came from.
class PopupWindow : public QWidget {
    Q_OBJECT

public:
    // Where a popup goes inside its host.
    struct Placement {
        QRect geometry;
        bool arrowOnRight = false;
        qreal arrowY = 0; // the arrow's centre, in the popup
    };
    // Room kept between a popup and the host's edges.
    static constexpr int EdgeMargin = 4;

    // A popup over host pointing at point (in host coordinates) from the
    // distance; none without content. The popup takes the content and starts
    // hidden.
    static PopupWindow* create(QWidget* content, const QPoint& point, QWidget* host, qreal distance);

    QWidget* content() const { return m_content; }
    QWidget* host() const { return parentWidget(); }
    TrackingWidget* contentView() const { return m_contentView; }

    QPoint point() const { return m_point; }
    void setPoint(const QPoint& point);
    qreal distance() const { return m_distance; }

    // Set the colours and border width before the setters that lay out.
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color) { m_borderColor = color; }
    QColor popupColor() const { return m_popupColor; }
    void setPopupColor(const QColor& color) { m_popupColor = color; }
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width) { m_borderWidth = width; }

    qreal viewMargin() const { return m_viewMargin; }
    // Never below 0; re-applies the corner radius and the margins.
    void setViewMargin(qreal margin);
    qreal arrowBaseWidth() const { return m_arrowBaseWidth; }
    // Cut to what the popup's size allows.
    void setArrowBaseWidth(qreal width);
    qreal arrowHeight() const { return m_arrowHeight; }
    void setArrowHeight(qreal height);
    qreal cornerRadius() const { return m_cornerRadius; }
    // Cut to what the popup's size allows.
    void setCornerRadius(qreal radius);
    bool hasArrow() const { return m_hasArrow; }
    void setHasArrow(bool hasArrow);

    // Shows the popup above its host's other children, placed for the point.
    void showPopup();
    // Places the popup again (after a change of content size or of the host).
    void redisplay();
    const Placement& placement() const { return m_placement; }
    // The outline of the background, in the popup's coordinates.
    QPainterPath backgroundPath() const;

    // Where a popup of that size goes in the area for a spot.
    static Placement place(const QRect& area, const QPoint& target, const QSize& size, qreal distance);

signals:
    void mouseEntered(qy::PopupWindow* popup);
    void mouseExited(qy::PopupWindow* popup);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Escape closes a popup that has the keyboard.
    void keyPressEvent(QKeyEvent* event) override;
    // Also asked by the toolkit when the popup hides with the keyboard in it.
    bool focusNextPrevChild(bool next) override;

private:
    PopupWindow(QWidget* content, const QPoint& point, QWidget* host, qreal distance);
    void setUpMargins();
    // The smaller of the content's width and height.
    qreal smallerContentSide() const;
    // The control Tab (or Shift+Tab) goes to from the one with the keyboard.
    QWidget* nextTabStop(bool next) const;

    QPointer<QWidget> m_content;
    // Where the keyboard was before it came into the popup.
    QPointer<QWidget> m_keyboardOrigin;
    TrackingWidget* m_contentView = nullptr;
    QPoint m_point;
    qreal m_distance = 0;
    bool m_resizing = false;
    qreal m_viewMargin = 2;
    qreal m_arrowBaseWidth = 20;
    qreal m_arrowHeight = 16;
    qreal m_cornerRadius = 8;
    bool m_hasArrow = true;
    QColor m_borderColor = Qt::white;
    QColor m_popupColor = QColor(18, 18, 18, 242);
    qreal m_borderWidth = 0;
    Placement m_placement;
};

} // namespace qy
