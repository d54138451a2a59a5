#pragma once

#include <QWidget>

namespace qy {

// The dimmed overlay with a dashed blue frame shown over the main window while
// files are dragged over it. It covers its parent, follows the parent's size
// and lets every mouse event through to the window below.
class DragDropFeedbackView : public QWidget {
    Q_OBJECT
public:
    explicit DragDropFeedbackView(QWidget* parent);

    // Covers the parent and comes to the front.
    void showOverParent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qy
