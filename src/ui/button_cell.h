#pragma once

#include <QAbstractButton>
#include <QColor>

namespace qy {

// A small titled button of the dark window: its background colour as a
// rounded bezel 18 points high (radius 3) and its title in grey 0.8 in the
// small system font, grey 191/255 when it is disabled and not on. While it is
// held down it shows its alternate title, when it has one.
class ButtonCell : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int BezelHeight = 18;

    explicit ButtonCell(const QString& title, QWidget* parent = nullptr);

    void setAlternateTitle(const QString& title);
    QString alternateTitle() const { return m_alternateTitle; }
    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const { return m_background; }

    // The title shown now and its colour.
    QString shownTitle() const;
    QColor titleColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont titleFont() const;

    QString m_alternateTitle;
    QColor m_background { 58, 58, 58 };
};

} // namespace qy
