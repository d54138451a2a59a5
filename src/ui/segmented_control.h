#pragma once

#include <QIcon>
#include <QWidget>

#include <vector>

class QPainter;
class QPainterPath;

namespace qy {

// A row of segments of which one is selected, drawn dark: the segments are
// centred in the control, the selected one in a gradient from white 0.21 to
// 0.19, the others from 0.27 to 0.24, with an outline and a line between two
// segments in white 0.17; the rounded style rounds the two ends (radius 6).
// Each segment shows its image and its label centred together, 5 points
// apart. A click on a segment selects it; the control takes the focus, and
// Left and Right move the selection. Screen readers meet it as a named group
// of radio buttons, one per segment, the selected one focused while the
// control has the keyboard.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    enum class Style { Rounded, Square };
    static constexpr qreal Radius = 6;
    static constexpr int ImageToLabel = 5;

    explicit SegmentedControl(QWidget* parent = nullptr);

    int addSegment(const QString& label, int width, const QIcon& image = {});
    int count() const { return int(m_segments.size()); }
    void setStyle(Style style);
    Style style() const { return m_style; }

    // Shows a selection without reporting it.
    void setSelectedSegment(int segment);
    // Selects as a click would: a change is reported.
    void chooseSegment(int segment);
    int selectedSegment() const { return m_selected; }
    QString segmentLabel(int segment) const { return m_segments[size_t(segment)].label; }
    // What choosing the segment does: its tooltip, and what a screen reader
    // says of it after its name.
    void setSegmentDescription(int segment, const QString& description);
    QString segmentDescription(int segment) const { return m_segments[size_t(segment)].description; }
    // The segment drawn at a point of the control, or -1.
    int segmentAt(const QPointF& point) const;

    // Where each segment is drawn: the widths side by side, centred in frame.
    static std::vector<QRectF> segmentRects(const std::vector<int>& widths, const QRectF& frame);
    QRectF segmentRect(int segment) const;

    QSize sizeHint() const override;

signals:
    // The user chose another segment.
    void segmentSelected(int segment);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Segment {
        QString label;
        QString description;
        QIcon image;
        int width = 0;
    };
    std::vector<int> widths() const;
    QPainterPath segmentPath(int segment, const QRectF& rect) const;
    void paintInterior(QPainter& painter, const Segment& segment, const QRectF& rect) const;

    std::vector<Segment> m_segments;
    Style m_style = Style::Rounded;
    int m_selected = -1;
    int m_pressed = -1;
};

} // namespace qy
