#include "app/arrow_key_router.h"

#include "ui/popup_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qy {

ArrowKeyRouter::ArrowKeyRouter(QWidget* window, QWidget* outline)
    : QObject(window), m_window(window), m_outline(outline)
{
    qApp->installEventFilter(this);
}

bool ArrowKeyRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window || widget == m_outline || m_outline->isAncestorOf(widget))
        return false;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<PopupWindow*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
            return false;
    }
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(m_outline, &copy);
    return true;
}

} // namespace qy
