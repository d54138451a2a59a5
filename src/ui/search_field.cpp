/*
 * Turns a plain line edit into the rounded search field by painting its own background and letting
 * the base class draw the text over it. The scope toggles are child buttons placed from one table,
 * and their checked state is the only record of which scopes are on. A user's click on a toggle
 * goes through optionToggled(), which reports it after a delay, while changes of the text decide
 * whether the cancel action is part of the field.
 */
#include "ui/search_field.h"

#include "platform/keyboard_focus.h"
#include "ui/image_toggle_button.h"
#include "ui/named_images.h"

#include <QAction>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace qy {
namespace {

constexpr int FieldHeight = 26;
constexpr int ScopeButtonSize = 16;
constexpr int SeparatorX = 141;
constexpr int MagnifierX = 148;
constexpr int OptionReportDelayMs = 100;

const QColor SearchYellow(255, 234, 0);
const QColor FieldGrey(18, 18, 18);
const QColor SeparatorGrey(140, 140, 140);
const QColor ImageGrey(191, 191, 191);
const QColor PlaceholderGrey(102, 102, 102);

struct ScopeLook {
    // The middle of the image names: "biblio" becomes "picto-search-biblio-on" and
    // "picto-search-biblio-off".
    const char* image;
    // The left edge in the field. Places are 22 apart, so buttons 16 wide leave gaps of 6; the
    // last runs from 119 to 135 and ends before the separator at 141. Moving or adding a scope
    // means checking SeparatorX, MagnifierX and TextStartX too.
    int x;
    const char* name;
    const char* tooltip;
};

// Images, places, accessible names (unlike the toolbar's "Libraries" filter or
// the rows' "Exports" buttons) and tooltips of the six scopes, in scope order.
const std::array<ScopeLook, SearchField::ScopeCount> Scopes { {
    { "biblio", 9, QT_TRANSLATE_NOOP("SearchField", "Search library names"),
      QT_TRANSLATE_NOOP("SearchField", "Search library names") },
    { "event", 31, QT_TRANSLATE_NOOP("SearchField", "Search event names"),
      QT_TRANSLATE_NOOP("SearchField", "Search event names") },
    { "project", 53, QT_TRANSLATE_NOOP("SearchField", "Search project names"),
      QT_TRANSLATE_NOOP("SearchField", "Search project names") },
    { "media", 75, QT_TRANSLATE_NOOP("SearchField", "Search media"),
      QT_TRANSLATE_NOOP("SearchField",
                        "Search media filenames and also their custom names, notes and keywords created in FCP") },
    { "comments", 97, QT_TRANSLATE_NOOP("SearchField", "Search comments"),
      QT_TRANSLATE_NOOP("SearchField",
                        "Search file manager comments for libraries and events and also the project notes created in FCP") },
    { "exported", 119, QT_TRANSLATE_NOOP("SearchField", "Search exports"),
      QT_TRANSLATE_NOOP("SearchField", "Search exported projects") },
} };

QPixmap drawMagnifier()
{
    QPixmap image(14, 14);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The handle ends at 12.5 and its round cap adds half the pen width, 0.95, which still fits in
    // the 14 pixels.
    painter.setPen(QPen(ImageGrey, 1.9, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(1, 1, 8, 8));
    painter.drawLine(QPointF(7.5, 7.5), QPointF(12.5, 12.5));
    return image;
}

QPixmap drawCancel()
{
    QPixmap image(13, 13);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ImageGrey);
    painter.drawEllipse(QRectF(0, 0, 13, 13));
    // The cross takes the field's own colour, so it looks cut out of the grey disc.
    painter.setPen(QPen(FieldGrey, 1.5));
    painter.drawLine(QPointF(3.5, 3.5), QPointF(9.5, 9.5));
    painter.drawLine(QPointF(3.5, 9.5), QPointF(9.5, 3.5));
    return image;
}

} // namespace

SearchField::SearchField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setFixedHeight(FieldHeight);
    setAccessibleName(tr("Search"));
    platform::setDrawsOwnFocusMark(this); // its yellow glow
    setPlaceholderText(tr("Search"));

    QPalette colours = palette();
    // The base class must not fill its background, or it would cover what paintEvent() has drawn
    // beneath the text.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, SearchYellow);
    colours.setColor(QPalette::Highlight, SeparatorGrey);
    colours.setColor(QPalette::HighlightedText, SearchYellow);
    colours.setColor(QPalette::PlaceholderText, PlaceholderGrey);
    setPalette(colours);
    setTextMargins(TextStartX - 2, 0, 0, 0); // the line edit adds 2 of its own

    for (int scope = 0; scope < ScopeCount; ++scope) {
        const ScopeLook& look = Scopes[scope];
        const QString image = QStringLiteral("picto-search-%1-").arg(QLatin1String(look.image));
        auto* button = new ImageToggleButton(onOffImage(image + QLatin1String("on"), image + QLatin1String("off")),
                                             QSize(ScopeButtonSize, ScopeButtonSize), this);
        button->setAccessibleName(tr(look.name));
        button->setToolTip(tr(look.tooltip));
        button->setAccessibleDescription(tr(look.tooltip));
        button->resize(ScopeButtonSize, ScopeButtonSize);
        // Connected to clicked and not to toggled, because setChecked() does not emit clicked:
        // this is what keeps setScopeOn() silent.
        connect(button, &QAbstractButton::clicked, this, &SearchField::optionToggled);
        m_scopeButtons[scope] = button;
    }
    placeScopeButtons();

    m_cancelAction = addAction(QIcon(cancelImage()), QLineEdit::TrailingPosition);
    m_cancelAction->setText(tr("Clear"));
    connect(m_cancelAction, &QAction::triggered, this, [this] {
        clear();
        // clear() emits textChanged but not textEdited, so listeners that follow the user's edits
        // have to be told here.
        emit textEdited(QString());
    });
    // Taken out of the field while there is nothing to clear: a hidden image
    // would still be read out by screen readers.
    const auto showCancel = [this](const QString& text) {
        m_cancelAction->setVisible(!text.isEmpty());
        if (text.isEmpty())
            removeAction(m_cancelAction);
        else if (!actions().contains(m_cancelAction))
            addAction(m_cancelAction, QLineEdit::TrailingPosition);
    };
    // Run once by hand, since a field that starts empty emits no textChanged to take the action
    // out.
    showCancel(QString());
    connect(this, &QLineEdit::textChanged, this, showCancel);
}

bool SearchField::isScopeOn(Scope scope) const
{
    return m_scopeButtons[scope]->isChecked();
}

void SearchField::setScopeOn(Scope scope, bool on)
{
    m_scopeButtons[scope]->setChecked(on);
}

bool SearchField::anyScopeOn() const
{
    return std::any_of(m_scopeButtons.begin(), m_scopeButtons.end(),
                       [](const QAbstractButton* button) { return button->isChecked(); });
}

int SearchField::scopeButtonX(Scope scope)
{
    return Scopes[scope].x;
}

QSize SearchField::sizeHint() const
{
    return { 340, FieldHeight };
}

QSize SearchField::minimumSizeHint() const
{
    // Comes to 253: the 170 taken by the toggles and the magnifier, plus 83 for the rest.
    return { TextStartX + 23 + 60, FieldHeight };
}

QPixmap SearchField::magnifierImage()
{
    // Drawn on the first call and not at program start, because a QPixmap needs the GUI
    // application to exist.
    static const QPixmap image = drawMagnifier();
    return image.copy();
}

QPixmap SearchField::cancelImage()
{
    static const QPixmap image = drawCancel();
    return image.copy();
}

void SearchField::paintEvent(QPaintEvent* event)
{
    {
        // This painter lives in a block of its own so that it is finished before
        // QLineEdit::paintEvent() opens another one on the same widget; two active painters on one
        // widget are not allowed.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF frame = rect();
        // The glow fills the whole frame, and the grey shape drawn next covers all but a ring 1.5
        // wide. Without focus that ring stays unpainted.
        if (hasFocus()) {
            QColor glow = SearchYellow;
            glow.setAlphaF(0.4);
            painter.setBrush(glow);
            painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        }
        const QRectF inner = frame.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setBrush(FieldGrey);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
        // At the fixed height of 26 the inner shape is 23 high, so the line is 18 long and runs
        // from 4 to 22, with 4 left free at both ends.
        painter.fillRect(QRectF(SeparatorX, 4, 1, inner.height() - 5), SeparatorGrey);
        const QPixmap magnifier = magnifierImage();
        painter.drawPixmap(MagnifierX + 1, (height() - magnifier.height()) / 2, magnifier);
    }
    QLineEdit::paintEvent(event);
}

void SearchField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeScopeButtons();
}

// Needs all the buttons to exist, so the constructor calls it only after its loop. At a height of
// 26 each button sits at y = 5.
void SearchField::placeScopeButtons()
{
    const int y = (height() - ScopeButtonSize) / 2;
    for (int scope = 0; scope < ScopeCount; ++scope)
        m_scopeButtons[scope]->move(Scopes[scope].x, y);
}

// The field is the timer's context, so a pending report is dropped if the field is destroyed
// first. Receivers that read the scopes see them as they are when the report arrives: after two
// quick clicks, both reports may show the final state.
void SearchField::optionToggled()
{
    // Each click reports on its own, a tenth of a second later.
    QTimer::singleShot(OptionReportDelayMs, this, [this] { emit searchOptionsChanged(this); });
}

} // namespace qy
