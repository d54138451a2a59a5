/*
 * Builds and paints a fixed toolbar band whose middle group stays centred in the whole width.
 * arrange() puts the widgets into three zones with a spacer before the middle one, and event()
 * sets that spacer's width after each layout, because its position is known only then. The static
 * helpers size and style the filter buttons and draw titles, and need no toolbar.
 */
#include "ui/title_view.h"

#include "ui/named_images.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace qy {
namespace {

QWidget* expandingSpace()
{
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets clicks on the empty stretch reach the toolbar behind it.
    space->setAttribute(Qt::WA_TransparentForMouseEvents);
    return space;
}

} // namespace

TitleView::TitleView(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("titleview"));
    setWindowTitle(tr("Toolbar"));
    setMovable(false);
    setFloatable(false);
    setFixedHeight(BandHeight);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // A main window's toolbar menu lists this action; hidden, it offers no way to switch the band
    // off.
    toggleViewAction()->setVisible(false);
    setContentsMargins(6, 0, 6, 0);
}

void TitleView::arrange(const QList<QWidget*>& leading, const QList<QWidget*>& centred,
                        const QList<QWidget*>& trailing)
{
    clear();
    m_adaptiveSpace = new QWidget;
    m_adaptiveSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts at no width; centreGroups() widens it once the toolbar has laid out its items.
    m_adaptiveSpace->setFixedWidth(0);
    m_groups = zone(centred);

    addWidget(zone(leading));
    addWidget(m_adaptiveSpace);
    addWidget(m_groups);
    addWidget(expandingSpace());
    addWidget(zone(trailing));
}

// With a toolbar 1000 wide, groups 300 wide and the space starting at 120, the result is 350 - 120
// = 230, which puts the groups at 350 to 650. If the leading widgets reach past 350, the result is
// 0 and the groups sit right of centre.
int TitleView::adaptiveSpaceWidth(int toolbarWidth, int spaceX, int groupsWidth)
{
    return std::max(0, (toolbarWidth - groupsWidth) / 2 - spaceX);
}

bool TitleView::event(QEvent* event)
{
    const bool handled = QToolBar::event(event);
    // The toolbar lays its items out on these events; the space is set after.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        centreGroups();
    return handled;
}

void TitleView::centreGroups()
{
    // Before arrange() there is no space to set, and while hidden its position means nothing.
    if (!m_adaptiveSpace || !m_adaptiveSpace->isVisible())
        return;
    const int width = adaptiveSpaceWidth(this->width(), m_adaptiveSpace->x(), m_groups->width());
    // Setting the width asks for another layout, which leads back here through event(). The
    // space's start does not depend on its own width, so the second pass finds the same value and
    // stops.
    if (width != m_adaptiveSpace->width())
        m_adaptiveSpace->setFixedWidth(width);
}

QWidget* TitleView::zone(const QList<QWidget*>& widgets)
{
    auto* zone = new QWidget;
    auto* row = new QHBoxLayout(zone);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(GroupSpacing);
    for (QWidget* widget : widgets)
        row->addWidget(widget, 0, Qt::AlignVCenter);
    return zone;
}

QWidget* TitleView::buttonGroup(const QList<QAbstractButton*>& buttons, QWidget* parent)
{
    auto* group = new QWidget(parent);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QAbstractButton* button : buttons)
        row->addWidget(button);
    // Three buttons give 114 by 32. This fits buttons sized by styleFilterButton(), which uses the
    // same constants.
    group->setFixedSize(FilterButtonWidth * int(buttons.size()), FilterButtonHeight);
    return group;
}

void TitleView::styleFilterButton(QAbstractButton* button, const QString& onImage, const QString& offImage)
{
    button->setCheckable(true);
    button->setIcon(onOffImage(onImage, offImage));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(FilterButtonWidth, FilterButtonHeight);
    // Other kinds of button get the images and size but keep their own panel.
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        // The image alone tells the state: no panel behind a checked button,
        // a faint one on hover, a darker one while pressed.
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tool->setAutoRaise(true);
        tool->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                           "QToolButton:hover { background: rgba(255, 255, 255, 20); border-radius: 6px; }"
                                           "QToolButton:pressed { background: rgba(0, 0, 0, 70); border-radius: 6px; }"));
    }
}

void TitleView::drawString(QPainter& painter, const QString& text, const QRect& rect)
{
    const QRect place = rect.translated(0, 4);
    painter.save();
    painter.setPen(QColor(170, 170, 170));
    painter.setFont(QFont());
    // The text is measured with the font just set on the painter, so the cut matches what is
    // drawn.
    painter.drawText(place, Qt::AlignCenter, painter.fontMetrics().elidedText(text, Qt::ElideRight, place.width()));
    painter.restore();
}

// The base class is not called, so the style's own toolbar panel is not drawn.
void TitleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient band(0, 0, 0, height());
    band.setColorAt(0, QColor(97, 97, 97));
    band.setColorAt(1, QColor(82, 82, 82));
    painter.fillRect(rect(), band);
}

} // namespace qy
