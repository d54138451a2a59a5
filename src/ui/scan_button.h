#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace qy {

// The button at the right of a source row that starts or cancels the scan of
// the source for libraries. Idle it shows "picto-index" ("picto-index-over"
// under the pointer); while the source is scanned it turns "picto-index-turn"
// clockwise, once every 1.8 seconds, and under the pointer it stands still
// as "picto-index-stop": a click then cancels the scan. The button only asks;
// its owner sets scanning from the source.
class ScanButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int TurnMs = 1800;

    explicit ScanButton(QWidget* parent = nullptr);

    bool scanning() const { return m_scanning; }
    // Setting the current value neither restarts nor stops the turning.
    void setScanning(bool scanning);

    // The pictogram shown now, its angle in degrees clockwise, and whether it turns.
    QString image() const;
    qreal angle() const;
    bool isTurning() const;

    QSize sizeHint() const override;

    // The pictogram of a scan button in that state, and how it is drawn
    // (shared with the cells that paint the button themselves).
    static QString imageFor(bool scanning, bool hovered);
    static void paint(QPainter& painter, const QRectF& rect, const QString& image, qreal angle);

signals:
    void startScanClicked();
    void cancelScanClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void click();
    // Turns exactly while scanning with the pointer away, restarting from 0.
    void updateTurning();

    bool m_scanning = false;
    bool m_hovered = false;
    QVariantAnimation m_turn;
};

} // namespace qy
