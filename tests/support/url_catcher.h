#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace qy::test {

// Stands for the desktop's default application: set as the handler of a
// URL scheme, it keeps the URLs it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace qy::test
