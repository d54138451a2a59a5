/*
 * Turns an image's name into its resource path, and builds icons from such paths, with one image
 * or an off and on pair.
 */
#include "ui/named_images.h"

namespace qy {

QString imagePath(const QString& name)
{
    return QStringLiteral(":/images/%1.svg").arg(name);
}

QIcon namedImage(const QString& name)
{
    return QIcon(imagePath(name));
}

QIcon onOffImage(const QString& onName, const QString& offName)
{
    QIcon icon;
    icon.addFile(imagePath(offName), {}, QIcon::Normal, QIcon::Off);
    icon.addFile(imagePath(onName), {}, QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace qy
