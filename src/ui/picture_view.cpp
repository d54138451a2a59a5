/*
 * Draws an image centred in a widget, with one rectangle computed for both painting and callers,
 * and registers the widget with screen readers as a graphic.
 */
#include "ui/picture_view.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace qy {

namespace {

// Screen readers call it a picture, by the name its owner gives it.
QAccessibleInterface* accessiblePicture(const QString& className, QObject* object)
{
    if (className == QLatin1String("qy::PictureView") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    // Null lets Qt try its other factories for the object.
    return nullptr;
}

} // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent)
{
    // The static makes the first view install the factory, once for the whole process.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessiblePicture);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PictureView::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

QRect PictureView::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    QSize size = m_picture.size();
    // A 400 by 200 picture in a 200 by 200 view becomes 200 by 100, placed at y 50; a smaller one
    // keeps its size unless enlarging is on.
    if (m_enlarging || size.width() > width() || size.height() > height())
        size = size.scaled(this->size(), Qt::KeepAspectRatio);
    QRect rect({}, size);
    rect.moveCenter(this->rect().center());
    return rect;
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_picture);
}

} // namespace qy
