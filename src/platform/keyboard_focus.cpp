#include "platform/keyboard_focus.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace qy::platform {

namespace {

const char* const kOwnMarkProperty = "qyDrawsOwnFocusMark";
constexpr int kRingMargin = 3;
constexpr qreal kRingWidth = 2.0;
constexpr int kGiveBackGraceMs = 500;

// Follows the keyboard focus through every window: places the ring, repaints
// the item view whose current row shows it, presses buttons on Return and
// has Tab walk each dialog's row of buttons.
class FocusMarks : public QObject {
public:
    using QObject::QObject;

    bool byMouse() const { return m_byMouse; }

    void keyboardMoved(QWidget* widget)
    {
        m_byMouse = false;
        place(widget);
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (auto* widget = qobject_cast<QWidget*>(object)) {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                // A window coming back or a menu closing keeps how the focus came.
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                    m_byMouse = reason == Qt::MouseFocusReason;
                place(widget);
            }
            break;
        case QEvent::FocusOut:
            if (auto* widget = qobject_cast<QWidget*>(object)) {
                if (m_frame && m_frame->widget() == ringed(widget))
                    m_frame->setWidget(nullptr);
                repaintView(widget);
            }
            break;
        case QEvent::KeyPress:
            return keyPressed(object, static_cast<QKeyEvent*>(event));
        case QEvent::Show:
            if (auto* box = qobject_cast<QDialogButtonBox*>(object))
                walkInRow(*box);
            else if (auto* dialog = qobject_cast<QDialog*>(object); dialog && !event->spontaneous())
                dialogShown(dialog);
            break;
        case QEvent::Hide:
            if (auto* dialog = qobject_cast<QDialog*>(object); dialog && !event->spontaneous())
                dialogHidden(dialog);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Where the keyboard was in the window a sheet or an alert opened over.
    struct Origin {
        const QDialog* dialog; // only compared: the dialog may be gone
        QPointer<QDialog> alive;
        QPointer<QWidget> widget;
    };

    void dialogShown(QDialog* dialog)
    {
        QWidget* over = dialog->isWindow() && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        std::erase_if(m_origins, [](const Origin& o) { return !o.alive; });
        const bool known = std::any_of(
            m_origins.begin(), m_origins.end(), [dialog](const Origin& o) { return o.dialog == dialog; });
        if (!over || known)
            return; // (a dialog hidden and shown again as it is laid out keeps its origin)
        QWidget* origin = QApplication::focusWidget();
        if (!origin || origin->window() != over)
            origin = over->focusWidget();
        if (origin)
            m_origins.push_back({ dialog, dialog, origin });
    }

    // Once the dialog is gone, the keyboard goes back where it was, or to
    // the place what the dialog did chose for it (unless another dialog or
    // menu is up).
    void dialogHidden(QDialog* dialog)
    {
        const auto found = std::find_if(
            m_origins.begin(), m_origins.end(), [dialog](const Origin& o) { return o.dialog == dialog; });
        if (found == m_origins.end() || !found->widget)
            return;
        const QPointer<QWidget> window = found->widget->window();
        const QPointer<QWidget> chosenAtHide = window->focusWidget();
        QTimer::singleShot(0, this, [this, dialog, shown = QPointer<QDialog>(dialog), window, chosenAtHide] {
            if (shown && shown->isVisible())
                return; // shown again
            const auto found = std::find_if(
                m_origins.begin(), m_origins.end(), [dialog](const Origin& o) { return o.dialog == dialog; });
            if (found == m_origins.end())
                return;
            QPointer<QWidget> back = found->widget;
            m_origins.erase(found);
            if (!window || QApplication::activeModalWidget() || QApplication::activePopupWidget())
                return;
            // The place what the dialog did chose for the keyboard, else
            // where it was.
            QWidget* chosen = window->focusWidget();
            if (chosen != chosenAtHide && chosen && chosen->isVisible() && chosen->isEnabled())
                back = chosen;
            else if (!back || !back->isVisible() || !back->isEnabled() || back->focusPolicy() == Qt::NoFocus)
                return;
            giveBack(back);
            // Not every window system gives the window back at once: for a
            // moment, the keyboard found nowhere or in the closed dialog's
            // window comes back too.
            auto* watch = new QObject(window);
            QTimer::singleShot(kGiveBackGraceMs, watch, &QObject::deleteLater);
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, watch, [back](QWindow* now) {
                const QWidget* shown = now ? QWidget::find(now->winId()) : nullptr;
                if (back && back->isVisible() && (!now || (shown && !shown->isVisible())))
                    giveBack(back);
            });
        });
    }

    static void giveBack(QWidget* origin)
    {
        if (!origin->window()->isActiveWindow())
            origin->window()->activateWindow();
        if (QApplication::focusWidget() != origin)
            origin->setFocus(Qt::ActiveWindowFocusReason);
    }

    // The keys that move the keyboard through a window show the mark again
    // after a click hid it; Return presses a focused button.
    bool keyPressed(QObject* object, QKeyEvent* key)
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !widget->hasFocus())
            return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !key->isAutoRepeat()) {
                auto* button = qobject_cast<QAbstractButton*>(widget);
                if (button && pressesOnReturn(*button)) {
                    button->click();
                    return true;
                }
            }
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (m_byMouse) {
                m_byMouse = false;
                place(widget);
            }
            break;
        default:
            break;
        }
        return false;
    }

    // Qt 6.4's button box hands the keyboard on to the first button of its
    // row, while Tab goes through its buttons in the order they were added:
    // a button added before that first one was passed by. Tab goes from
    // button to button, in the row.
    static void walkInRow(QDialogButtonBox& box)
    {
        box.setFocusProxy(nullptr);
        QWidget* previous = nullptr;
        for (int i = 0; box.layout() && i < box.layout()->count(); ++i) {
            if (QWidget* button = box.layout()->itemAt(i)->widget()) {
                if (previous)
                    QWidget::setTabOrder(previous, button);
                previous = button;
            }
        }
    }

    static bool pressesOnReturn(const QAbstractButton& button)
    {
        if (!button.isEnabled() || qobject_cast<const QCheckBox*>(&button)
            || qobject_cast<const QRadioButton*>(&button))
            return false;
        // A dialog's push buttons answer Return themselves (the default or focused one).
        if (const auto* push = qobject_cast<const QPushButton*>(&button))
            return !push->autoDefault() && !push->isDefault();
        return true;
    }

    // The widget the ring goes around: a spin box, not its text, which takes
    // its keyboard.
    static QWidget* ringed(QWidget* widget)
    {
        if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(widget->parentWidget()))
            return spinBox;
        return widget;
    }

    static void repaintView(QWidget* widget)
    {
        if (auto* view = qobject_cast<QAbstractItemView*>(widget))
            view->viewport()->update();
    }

    void place(QWidget* focused)
    {
        repaintView(focused);
        QWidget* widget = ringed(focused);
        const bool ring = !m_byMouse && !widget->isWindow() && !qobject_cast<QAbstractItemView*>(widget)
            && !widget->property(kOwnMarkProperty).toBool();
        if (!ring) {
            if (m_frame)
                m_frame->setWidget(nullptr);
            if (widget != focused)
                widget->update();
            focused->update();
            return;
        }
        // The frame lives in the focused window and goes with it when it closes.
        if (!m_frame) {
            m_frame = new QFocusFrame(widget);
            m_frame->setAttribute(Qt::WA_AcceptDrops, false);
        }
        m_frame->setWidget(widget);
        m_frame->update();
    }

    bool m_byMouse = false;
    QPointer<QFocusFrame> m_frame;
    std::vector<Origin> m_origins;
};

FocusMarks* marks = nullptr;

// The application's style with the ring drawn by a frame above the focused
// control, and the focus rectangles of item views' current cells in the
// same colour. Other focus rectangles are left to the ring.
class FocusMarkStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returned) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return kRingMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (element != CE_FocusFrame) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusMarkColour(), kRingWidth));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = kRingWidth / 2;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
        painter->restore();
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        if (!view || !showsFocusMark(view))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusMarkColour(), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
};

} // namespace

QStyle* withFocusMarks(QStyle* style)
{
    return new FocusMarkStyle(style);
}

void useKeyboardFocusMarks(QApplication& app)
{
    if (!marks) {
        marks = new FocusMarks(&app);
        app.installEventFilter(marks);
    }
}

QColor focusMarkColour()
{
    return QColor(120, 140, 255);
}

bool showsFocusMark(const QWidget* widget)
{
    return widget && widget->hasFocus() && !(marks && marks->byMouse());
}

void keyboardMovedTo(QWidget* widget)
{
    if (marks && widget->hasFocus())
        marks->keyboardMoved(widget);
}

void setDrawsOwnFocusMark(QWidget* widget)
{
    widget->setProperty(kOwnMarkProperty, true);
}

} // namespace qy::platform
