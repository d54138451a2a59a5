/*
 * Filters a widget's drag and drop events and hands dropped data to the controller's performDrop.
 * Drag enter and leave only record the wanted feedback state and restart one timer, whose timeout
 * shows or hides the view. A drop bypasses the timer and hides the view at once.
 */
#include "window/file_drop_target.h"

#include "ui/drag_drop_feedback_view.h"
#include "window/sources_controller.h"

#include <QDropEvent>
#include <QWidget>

namespace qy {

FileDropTarget::FileDropTarget(QWidget* target, SourcesController* controller)
    : QObject(target), m_target(target), m_controller(controller), m_feedback(new DragDropFeedbackView(target))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    m_feedbackTimer.setSingleShot(true);
    m_feedbackTimer.setInterval(FeedbackDelayMs);
    connect(&m_feedbackTimer, &QTimer::timeout, this, [this] {
        if (m_display && !m_feedback->isVisible())
            m_feedback->showOverParent();
        else if (!m_display)
            m_feedback->hide();
    });
}

bool FileDropTarget::isFeedbackShown() const { return m_feedback->isVisible(); }

// Restarts the timer, so the last state asked for wins: an enter at 0 ms and a leave at 60 ms give
// one timeout at 160 ms, which hides.
void FileDropTarget::showFeedbackLater(bool display)
{
    m_display = display;
    m_feedbackTimer.start();
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!SourcesController::acceptsDrop(drag->mimeData())) {
            drag->ignore();
            return true;
        }
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        if (event->type() == QEvent::DragEnter)
            showFeedbackLater(true);
        return true;
    }
    case QEvent::DragLeave:
        showFeedbackLater(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Stopped before the drop is performed, so that a show still pending from the enter cannot
        // cover the widget afterwards.
        m_feedbackTimer.stop();
        m_display = false;
        m_feedback->hide();
        const int taken = m_controller->performDrop(drop->mimeData());
        if (taken > 0) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        emit dropped(taken);
        return true;
    }
    default:
        return false;
    }
}

} // namespace qy
