#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace qy {

// The main window's activity indicator: a ring of twelve fins of which the
// next one lights up every 0.05 seconds and then fades out over 0.7 seconds,
// so the light runs round clockwise. Hidden until first started; after a
// stop the lit fins finish their fades.
class SpinningProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int FinCount = 12;
    static constexpr int StepMs = 50;
    static constexpr int FadeMs = 700;

    explicit SpinningProgressView(QWidget* parent = nullptr);

    void startProgressAnimation();
    void stopProgressAnimation();
    void toggleProgressAnimation();
    bool isRunning() const { return m_running; }

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // Lights the next fin: the one after the fin lit last, round the ring.
    void advancePosition();
    // The fin lit last.
    int position() const { return m_position; }
    double finOpacity(int fin) const;

    // The size of one fin in an indicator of that size.
    static QSizeF finSize(const QSizeF& bounds);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    bool m_running = false;
    bool m_started = false;
    int m_position = 0;
    double m_fadeDownOpacity = 0.0;
    QColor m_color { 191, 191, 191 };
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_litAt; // per fin, ms on m_clock; -1 never lit
};

} // namespace qy
