#pragma once

#include <QIcon>
#include <QString>

namespace qy {

// Our own images, compiled in from resources/ and named as the window names
// them ("bt-presents-on", "picto-search-biblio-off"...).
QString imagePath(const QString& name);
QIcon namedImage(const QString& name);

// An icon showing the on image when its button is checked and the off image
// otherwise.
QIcon onOffImage(const QString& onName, const QString& offName);

} // namespace qy
