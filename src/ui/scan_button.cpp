/*
 * Runs a button whose look follows from two flags: scanning, which the owner sets, and hovered,
 * which the enter and leave events set. Each change of either goes through updateTurning(), which
 * starts or stops an endless animation; its ticks only ask for a repaint, and paintEvent() then
 * works out pictogram and angle afresh. A click or key emits a request and leaves the scanning
 * flag alone until the owner calls setScanning().
 */
#include "ui/scan_button.h"

#include "ui/named_images.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace qy {

ScanButton::ScanButton(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Scan the source for libraries"));
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(TurnMs);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QString ScanButton::imageFor(bool scanning, bool hovered)
{
    if (scanning)
        return hovered ? QStringLiteral("picto-index-stop") : QStringLiteral("picto-index-turn");
    return hovered ? QStringLiteral("picto-index-over") : QStringLiteral("picto-index");
}

void ScanButton::paint(QPainter& painter, const QRectF& rect, const QString& image, qreal angle)
{
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With the origin at the square's centre, the image turns about its own middle. A side of 18
    // is drawn from -9 to 9; a side of 17 gives -8.5 to 8.5, which toAlignedRect() widens to the
    // same -9 to 9.
    painter.translate(square.center());
    painter.rotate(angle);
    namedImage(image).paint(&painter, QRectF(-side / 2, -side / 2, side, side).toAlignedRect());
    painter.restore();
}

void ScanButton::setScanning(bool scanning)
{
    if (scanning == m_scanning)
        return;
    m_scanning = scanning;
    updateTurning();
}

QString ScanButton::image() const { return imageFor(m_scanning, m_hovered); }

// Zero while the animation stands, so the idle and stop pictograms are drawn upright whatever
// angle the turn had reached.
qreal ScanButton::angle() const { return isTurning() ? m_turn.currentValue().toReal() : 0.0; }

bool ScanButton::isTurning() const { return m_turn.state() == QAbstractAnimation::Running; }

QSize ScanButton::sizeHint() const { return { 18, 18 }; }

void ScanButton::updateTurning()
{
    // Under the pointer a scanning button shows how to stop it, even when the
    // scan began while the pointer was already there.
    const bool turn = m_scanning && !m_hovered;
    if (turn && !isTurning())
        m_turn.start();
    else if (!turn)
        m_turn.stop();
    // Needed even when the animation did not change, since hovering an idle button still swaps its
    // pictogram.
    update();
}

void ScanButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    updateTurning();
    QWidget::enterEvent(event);
}

void ScanButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    updateTurning();
    QWidget::leaveEvent(event);
}

void ScanButton::click()
{
    if (m_scanning)
        emit cancelScanClicked();
    else
        emit startScanClicked();
}

// Acts on the press itself, without waiting for the release.
void ScanButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    click();
}

void ScanButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return QWidget::keyPressEvent(event);
    click();
}

void ScanButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, rect(), image(), angle());
}

} // namespace qy
