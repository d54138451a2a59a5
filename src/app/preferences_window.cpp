/*
 * Every way of choosing a pane, from a toolbar click to the index and next/previous calls, ends in
 * setSelectedPane, which may refuse when the pane being left cannot commit its edit. The choice
 * then drives the toolbar checks, the stacked widget, the size limits and the stored identifier.
 * Move and resize events write geometry to the user defaults only while the window is visible, and
 * the first show reads the position back. The helpers at the top turn that geometry into text and
 * back, and present the toolbar to screen readers as a tab list.
 */
#include "app/preferences_window.h"

#include "platform/keyboard_focus.h"
#include "platform/user_defaults.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace qy {
namespace {

QString pointText(const QPoint& point) { return QStringLiteral("{%1, %2}").arg(point.x()).arg(point.y()); }

// Reads what pointText writes: "{120, -40}" loses its braces, splits at the comma and gives
// QPoint(120, -40). Empty or malformed text gives no point, so showEvent falls back to the owner
// window.
std::optional<QPoint> parsePoint(const QString& text)
{
    QString inner = text.trimmed();
    if (!inner.startsWith(QLatin1Char('{')) || !inner.endsWith(QLatin1Char('}')))
        return std::nullopt;
    const QStringList parts = inner.mid(1, inner.size() - 2).split(QLatin1Char(','));
    bool xOk = false, yOk = false;
    if (parts.size() != 2)
        return std::nullopt;
    const int x = parts[0].trimmed().toInt(&xOk);
    const int y = parts[1].trimmed().toInt(&yOk);
    return xOk && yOk ? std::optional<QPoint>(QPoint(x, y)) : std::nullopt;
}

// "640x480" gives 640 by 480. Text without exactly one "x" gives an invalid size of -1 by -1 and
// an unreadable number gives 0, so setSelectedPane falls back to the pane's minimum.
QSize parseSize(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// Marks the toolbar and the actions of the buttons that choose the panes.
const char* const PaneTabsProperty = "qyPaneTabs";

// A pane's button is what a screen reader knows as a page tab (a tool
// button that stays down would be read as a check box): named by its pane,
// selected while its pane shows, pressed to show it. The toolbar holding
// them is their tab list.
class PaneTabAccessible : public QAccessibleWidget {
public:
    explicit PaneTabAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab)
    {
    }
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList { pressAction() } : QStringList {};
    }
    void doAction(const QString& name) override
    {
        // A click triggers the button's action, so a screen reader's press takes the same path
        // through setSelectedPane as the mouse, including a possible refusal.
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }
};

// Returning null leaves the object to Qt's other factories, so ordinary tool buttons and toolbars
// keep their usual roles.
QAccessibleInterface* paneTabsAccessibleFactory(const QString& className, QObject* object)
{
    if (!object)
        return nullptr;
    if (className == QLatin1String("QToolButton")) {
        // Asked as the toolbar makes the button: its action says what it is.
        auto* button = static_cast<QToolButton*>(object);
        const QAction* action = button->defaultAction();
        return action && action->property(PaneTabsProperty).toBool() ? new PaneTabAccessible(button) : nullptr;
    }
    if (className == QLatin1String("QToolBar") && object->property(PaneTabsProperty).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    return nullptr;
}

} // namespace

QString PreferencesWindow::paneFrameKey(const QString& identifier)
{
    return QStringLiteral("ZQPreferences %1 Frame").arg(identifier);
}

PreferencesWindow::PreferencesWindow(std::vector<PreferencesPane*> panes, const QString& title, QWidget* parent)
    : QMainWindow(parent), m_panes(std::move(panes))
{
    setWindowTitle(title);
    // The factory is global to the process, so the static makes a second window reuse it instead
    // of installing it again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(paneTabsAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_toolbar = new QToolBar(tr("Preferences"), this);
    m_toolbar->setProperty(PaneTabsProperty, true);
    addToolBar(m_toolbar);
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_items = new QActionGroup(this);
    m_items->setExclusive(true);
    auto* stack = new QStackedWidget;
    for (PreferencesPane* pane : m_panes) {
        auto* item = new QAction(pane->toolbarItemImage(), pane->toolbarItemLabel(), m_toolbar);
        // Set before addAction, because the toolbar makes the button there and the factory reads
        // this property from its action.
        item->setProperty(PaneTabsProperty, true);
        m_toolbar->addAction(item);
        item->setCheckable(true);
        item->setData(pane->identifier());
        m_items->addAction(item);
        // The panes are chosen from the keyboard too (Tab, then Space or Return).
        m_toolbar->widgetForAction(item)->setFocusPolicy(Qt::TabFocus);
        // Connected to triggered, not toggled: the setChecked calls in setSelectedPane emit only
        // toggled and so cannot call back into it.
        connect(item, &QAction::triggered, this, [this, pane] { setSelectedPane(pane); });
        stack->addWidget(pane);
    }
    setCentralWidget(stack);
    // Needs the central widget in place, since setSelectedPane casts it to the stack. An unknown
    // stored identifier falls back to the first pane; with no panes, the null is ignored and
    // nothing is selected.
    PreferencesPane* first = paneForIdentifier(
        platform::UserDefaults::standard().stringValue(SelectedIdentifierKey));
    setSelectedPane(first ? first : (m_panes.empty() ? nullptr : m_panes.front()));
}

PreferencesPane* PreferencesWindow::paneForIdentifier(const QString& identifier) const
{
    for (PreferencesPane* pane : m_panes) {
        if (pane->identifier() == identifier)
            return pane;
    }
    return nullptr;
}

void PreferencesWindow::setSelectedPane(PreferencesPane* pane)
{
    if (!pane || pane == m_selected)
        return;
    // The exclusive group has already checked the clicked item by now, so a refusal must put the
    // check back on the pane that stays.
    if (m_selected && !m_selected->commitEditing()) {
        for (QAction* item : m_items->actions())
            item->setChecked(item->data().toString() == m_selected->identifier());
        return;
    }
    // Set before the resizing below, so that resizeEvent stores the size under the new pane's key
    // and not under that of the pane just left.
    m_selected = pane;
    for (QAction* item : m_items->actions())
        item->setChecked(item->data().toString() == pane->identifier());
    platform::UserDefaults::standard().set(SelectedIdentifierKey, pane->identifier());

    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    stack->setCurrentWidget(pane);
    // Panes are shown at their own size, the top-left corner staying put.
    const QSize minimum = pane->minimumSizeHint().expandedTo(pane->sizeHint());
    const bool resizableWidth = pane->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    const bool resizableHeight = pane->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    const QSize saved = parseSize(platform::UserDefaults::standard().stringValue(paneFrameKey(pane->identifier())));
    // Width and height are decided separately. With a minimum of 500x300 and a saved 640x280, a
    // pane that expands both ways gets 640x300; one that expands in neither gets 500x300.
    const QSize size(resizableWidth && saved.width() >= minimum.width() ? saved.width() : minimum.width(),
        resizableHeight && saved.height() >= minimum.height() ? saved.height() : minimum.height());
    // In a direction that does not expand, minimum and maximum are equal and pin the stack. In the
    // other, QWIDGETSIZE_MAX lifts the limit left by the previous pane.
    stack->setMinimumSize(minimum);
    stack->setMaximumSize(resizableWidth ? QWIDGETSIZE_MAX : size.width(), resizableHeight ? QWIDGETSIZE_MAX : size.height());
    const QPoint topLeft = pos();
    stack->resize(size);
    adjustSize();
    move(topLeft);
    if (isVisible())
        focusFirstControl();
    emit paneChanged(pane);
}

void PreferencesWindow::focusFirstControl()
{
    // The focus chain runs through the whole window, so the walk ends at the first widget outside
    // the pane. If no control qualifies, the focus stays where it was.
    for (QWidget* widget = m_selected ? m_selected->nextInFocusChain() : nullptr;
         widget && m_selected->isAncestorOf(widget); widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(m_selected)
            && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void PreferencesWindow::selectPaneAtIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(m_panes.size()))
        setSelectedPane(m_panes[static_cast<size_t>(index)]);
}

void PreferencesWindow::goNextPane()
{
    const auto at = std::find(m_panes.begin(), m_panes.end(), m_selected.data());
    // Wraps at the end: with three panes, index 2 gives (2 + 1) % 3 = 0. An empty list never
    // reaches the modulus, because find then returns end().
    if (at != m_panes.end())
        selectPaneAtIndex(static_cast<int>((at - m_panes.begin() + 1) % static_cast<long>(m_panes.size())));
}

void PreferencesWindow::goPreviousPane()
{
    const auto at = std::find(m_panes.begin(), m_panes.end(), m_selected.data());
    const long count = static_cast<long>(m_panes.size());
    // Adding count keeps the left side from going negative: with three panes, index 0 gives (0 + 3
    // - 1) % 3 = 2.
    if (at != m_panes.end())
        selectPaneAtIndex(static_cast<int>((at - m_panes.begin() + count - 1) % count));
}

void PreferencesWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Placement happens once per window object; hiding and showing it again keeps its current
    // place.
    if (m_placed)
        return;
    m_placed = true;
    bool placed = false;
    // Put back where it was, on a screen that still exists; else over the
    // window it belongs to.
    if (const auto topLeft = parsePoint(platform::UserDefaults::standard().stringValue(FrameTopLeftKey))) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().contains(*topLeft)) {
                move(*topLeft);
                placed = true;
                break;
            }
        }
    }
    if (!placed)
        placeOverOwner();
    // The keyboard starts on the pane's first control.
    focusFirstControl();
}

void PreferencesWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // ActivationChange also arrives when the window loses activation, hence the isActiveWindow
    // test.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || m_markShown)
        return;
    // The first time the window is active its keyboard shows, however it was opened
    // (the focus comes once the activation is done).
    m_markShown = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QWidget* focused = focusWidget())
                platform::keyboardMovedTo(focused);
        },
        Qt::QueuedConnection);
}

void PreferencesWindow::placeOverOwner()
{
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return;
    QRect frame(QPoint(), size());
    frame.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 1919 and a frame 600 wide, a left edge of 1500 becomes 1319. The
        // inner max keeps the upper bound from falling below the lower, which std::clamp requires,
        // so a window wider than the screen starts at its left edge.
        frame.moveLeft(
            std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
        frame.moveTop(
            std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    }
    move(frame.topLeft());
}

void PreferencesWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // The frame's corner is stored because move() also places the frame; the client area's corner
    // would shift the window by its decorations at each reopening. Moves while hidden, as in the
    // constructor, must not overwrite the position showEvent has yet to read.
    if (isVisible())
        platform::UserDefaults::standard().set(FrameTopLeftKey, pointText(frameGeometry().topLeft()));
}

void PreferencesWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The pane's own size is stored, without the toolbar, because it is later compared with the
    // pane's minimum.
    if (m_selected && isVisible())
        platform::UserDefaults::standard().set(paneFrameKey(m_selected->identifier()),
            QStringLiteral("%1x%2").arg(m_selected->width()).arg(m_selected->height()));
}

void PreferencesWindow::closeEvent(QCloseEvent* event)
{
    // An edit that cannot be committed keeps the window open, also when close() comes from
    // keyPressEvent.
    if (m_selected && !m_selected->commitEditing())
        event->ignore();
    else
        QMainWindow::closeEvent(event);
}

void PreferencesWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Close)
        || event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W)) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace qy
