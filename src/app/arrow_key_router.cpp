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
    auto* key = static_cast<QKeyEvent*>(event);
    // The copy handed over goes to the outline; when the outline lets it
    // pass (Down on the last row, Up on the first) it comes back here on its
    // way to the outline's parents, and ends: handled once.
    if (key == m_handedOver) {
        if (watched == m_outline)
            return false;
        key->accept();
        return true;
    }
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
    m_handedOver = &copy;
    QCoreApplication::sendEvent(m_outline, &copy);
    m_handedOver = nullptr;
    key->accept();
    return true;
}

} // namespace qy
