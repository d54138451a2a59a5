#pragma once

#include <QAbstractButton>

namespace qy {

// A borderless toggle that shows only its image: the icon's on image while
// checked, its off image otherwise. Pressing darkens it (the push-in look of
// the filter and search-scope buttons); hovering lightens it a little.
class ImageToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    ImageToggleButton(const QIcon& icon, const QSize& imageSize, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

} // namespace qy
