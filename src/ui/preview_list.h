#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace qy {

// The files to preview, in order, replaced as a whole by whoever wants a
// preview (the file-list sheet from its selection, the exports popup with an
// exported movie) and kept until the next one replaces them. A preview opens
// each file with the user's default application: the desktop has no shared
// preview panel that could follow the list.
class PreviewList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setItems(QList<QUrl> items) { m_items = std::move(items); }
    const QList<QUrl>& items() const { return m_items; }

    // Opens every item; false when there was none.
    bool open() const;

private:
    QList<QUrl> m_items;
};

} // namespace qy
