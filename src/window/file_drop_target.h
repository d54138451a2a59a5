#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace qy {

class DragDropFeedbackView;
class SourcesController;

// Makes a widget (the main window's content) take files dropped from a file
// manager: library and cache bundles become catalogue items, folders become
// sources. While acceptable files are dragged over it the widget is covered
// by the drop feedback, shown 0.1 seconds after the drag entered and taken
// away 0.1 seconds after it left (at once on the drop). Other drags are
// refused and show nothing.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    static constexpr int FeedbackDelayMs = 100;

    FileDropTarget(QWidget* target, SourcesController* controller);

    bool isFeedbackShown() const;

signals:
    // A drop was handled; taken is how many of its files were added.
    void dropped(int taken);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFeedbackLater(bool display);

    QWidget* m_target;
    SourcesController* m_controller;
    DragDropFeedbackView* m_feedback;
    QTimer m_feedbackTimer;
    bool m_display = false;
};

} // namespace qy
