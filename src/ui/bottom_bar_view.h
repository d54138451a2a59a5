#pragma once

#include <QWidget>

namespace qy {

// The dark strip at the foot of the main window: grey 32, its lower corners
// rounded, its upper edge square.
class BottomBarView : public QWidget {
    Q_OBJECT
public:
    explicit BottomBarView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qy
