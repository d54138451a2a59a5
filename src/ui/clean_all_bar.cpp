/*
 * Builds the foot bar from a total, a clean button and one check box per media kind, and keeps
 * them in place. Clicks go out as the signals cleanClicked and checkboxClicked; new states come in
 * through setCheckbox(), setCleanEnabled() and setTotalGain(). A box paints its own state and
 * describes it to screen readers through an accessible interface made by a factory.
 * placeControls() lays the row out from right to left, after a resize and after the total's text
 * changes.
 */
#include "ui/clean_all_bar.h"

#include "platform/keyboard_focus.h"
#include "ui/kind_checkbox.h"
#include "ui/outline_columns.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qy {
namespace {

constexpr int kBarHeight = 34;
constexpr int kBoxSize = 18;
constexpr int kCleanToBoxes = 12;
constexpr int kTotalToClean = 16;
constexpr int kLabelToTotal = 6;
const QColor kTextGrey(204, 204, 204);

QString kindName(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return QObject::tr("Optimized media of the selected rows");
    case GeneratedMediaKind::Proxy: return QObject::tr("Proxy media of the selected rows");
    case GeneratedMediaKind::Render: return QObject::tr("Render files of the selected rows");
    case GeneratedMediaKind::Shared: return QObject::tr("Shared items of the selected rows");
    case GeneratedMediaKind::Flow: return QObject::tr("Optical flow files of the selected rows");
    }
    return {};
}

// A kind's box as a check box, ticked, empty or mixed as drawn, toggled by
// its action (a plain button would hide its state from a screen reader).
class KindCheckAccessible : public QAccessibleWidget {
public:
    explicit KindCheckAccessible(KindCheckButton* button) : QAccessibleWidget(button, QAccessible::CheckBox) { }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The cast holds because the constructor accepts nothing but a KindCheckButton.
        const auto* box = static_cast<const KindCheckButton*>(widget());
        s.focusable = box->isEnabled() && box->focusPolicy() != Qt::NoFocus; // a disabled box never takes the keyboard
        s.checkable = true;
        // State 1 is ticked, -1 mixed and 0 empty; a disabled box reports neither ticked nor
        // mixed.
        s.checked = box->isEnabled() && box->state() == 1;
        s.checkStateMixed = box->isEnabled() && box->state() == -1;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Put first, ahead of the actions of the base class, and left out while the box is
        // disabled.
        if (widget()->isEnabled())
            names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == toggleAction() && widget()->isEnabled())
            static_cast<KindCheckButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* kindCheckAccessibleFactory(const QString& className, QObject* object)
{
    // Qt offers class names to the installed factories in turn. Returning null for other classes
    // leaves them to the next factory or to Qt's own interfaces.
    if (className == QLatin1String(KindCheckButton::staticMetaObject.className()) && object && object->isWidgetType())
        return new KindCheckAccessible(static_cast<KindCheckButton*>(object));
    return nullptr;
}

// The label belongs to its parent, which deletes it.
QLabel* footText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, kTextGrey);
    label->setPalette(colours);
    return label;
}

} // namespace

KindCheckButton::KindCheckButton(GeneratedMediaKind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
{
    // The function-local static installs the factory once per process, when the first box is
    // built, however many boxes follow.
    static const bool installed = [] {
        QAccessible::installFactory(kindCheckAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFocusPolicy(Qt::StrongFocus);
    platform::setDrawsOwnFocusMark(this);
    setAccessibleName(kindName(kind));
}

void KindCheckButton::setState(int state)
{
    // An unchanged state neither repaints nor announces anything to screen readers.
    if (state == m_state)
        return;
    m_state = state;
    update();
    QAccessible::State changed;
    // These flags name which parts of the state changed, not their new values. A reader asks the
    // interface for those, so m_state has to be set before the event goes out.
    changed.checked = true;
    changed.checkStateMixed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void KindCheckButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The box keeps its size and is centred in the widget: a width of 30 leaves (30 - 18) / 2 = 6
    // at each side.
    const QRect box((width() - kBoxSize) / 2, (height() - kBoxSize) / 2, kBoxSize, kBoxSize);
    paintKindCheckbox(painter, box, m_kind, { m_state, isEnabled(), m_hover, isDown(), platform::showsFocusMark(this) });
}

void KindCheckButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KindCheckButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

CleanAllBar::CleanAllBar(QWidget* parent) : BottomBarView(parent)
{
    // Made left to right as they stand: the keyboard and screen readers go
    // through them in this order.
    m_totalLabel = footText(tr("Total gain:"), this);
    m_total = footText(QString(), this);
    m_total->setObjectName(QStringLiteral("totalGain"));
    m_total->setToolTip(tr("Amount of space that will be gained (compared to the maximum potential savings) if you "
                           "delete the marked files for all the libraries."));
    m_totalLabel->setBuddy(m_total);
    m_clean = new QPushButton(tr("Clean\u2026"), this);
    m_clean->setObjectName(QStringLiteral("allTrashButton"));
    // The button starts out greyed, and this call also gives it its first tooltip and description.
    setCleanEnabled(false);
    connect(m_clean, &QPushButton::clicked, this, &CleanAllBar::cleanClicked);
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared }) {
        auto* box = new KindCheckButton(kind, this);
        box->setEnabled(false);
        // The click only announces the state that would come next. The box itself stays as it is
        // until setCheckbox() is called.
        connect(box, &QAbstractButton::clicked, this, [this, box] { emit checkboxClicked(box->kind(), box->nextState()); });
        m_boxes[kind] = box;
    }
}

void CleanAllBar::setCheckbox(GeneratedMediaKind kind, bool enabled, int state)
{
    // Enabled is set before the state, because the change event sent by setState() may be answered
    // from the accessible state, which depends on both. A disabled box is forced to 0, whatever
    // state was passed.
    m_boxes[kind]->setEnabled(enabled);
    m_boxes[kind]->setState(enabled ? state : 0);
}

void CleanAllBar::setCleanEnabled(bool enabled, const QString& whyNot)
{
    m_clean->setEnabled(enabled);
    // Where the pointer and screen readers look: what the button does, or why it is greyed.
    const QString tip = whyNot.isEmpty() ? tr("Delete chosen files for all libraries.") : whyNot;
    m_clean->setToolTip(tip);
    m_clean->setAccessibleDescription(tip);
}

void CleanAllBar::setTotalGain(const QString& text)
{
    // The same text keeps the same width, so the row needs no new layout.
    if (text == m_total->text())
        return;
    m_total->setText(text);
    // The total is right-aligned against the clean button, so a new width moves its left edge and
    // the label before it.
    placeControls();
}

QSize CleanAllBar::sizeHint() const { return { 600, kBarHeight }; }

void CleanAllBar::resizeEvent(QResizeEvent* event)
{
    BottomBarView::resizeEvent(event);
    // Qt also sends a resize event before a widget is first shown, so the constructor need not
    // place the controls.
    placeControls();
}

void CleanAllBar::placeControls()
{
    // The boxes take their places from the outline's columns, and the other controls are then hung
    // off the HQ box.
    const PerKind<QRect> boxes = OutlineColumns::allCheckboxes(rect());
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // The shared kind has no column of its own: its box is not shown.
        m_boxes[kind]->setVisible(boxes[kind].width() > 0);
        m_boxes[kind]->setGeometry(boxes[kind]);
    }
    // Right to left from the boxes: the clean button, the total, its label.
    const auto centredAt = [this](int right, const QSize& size) {
        // The right argument is the first x past the control, so a control 80 wide placed at 388
        // starts at 308.
        return QRect(right - size.width(), (height() - size.height()) / 2, size.width(), size.height());
    };
    // The order of these three calls matters, since each reads the geometry set just before it.
    // With the HQ box at 400 and a button 80 wide, the button spans 308 to 388 and the total ends
    // at 292; a total 50 wide starts at 242, so its label ends at 236.
    m_clean->setGeometry(centredAt(boxes[GeneratedMediaKind::HQ].left() - kCleanToBoxes, m_clean->sizeHint()));
    m_total->setGeometry(centredAt(m_clean->geometry().left() - kTotalToClean, m_total->sizeHint()));
    m_totalLabel->setGeometry(centredAt(m_total->geometry().left() - kLabelToTotal, m_totalLabel->sizeHint()));
}

} // namespace qy
