#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace qy {

// The files to preview, in order, and whether the preview panel is open.
// Whoever wants a preview (the file-list sheet from its selection, the
// exports popup with an exported movie) replaces the files as a whole, then
// reloads: an open panel shows the new files at once, a closed one at its
// next opening. The files stay until the next caller replaces them.
class PreviewList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setItems(QList<QUrl> items) { m_items = std::move(items); }
    const QList<QUrl>& items() const { return m_items; }
    // An open panel shows the items again.
    void reload() { emit reloaded(); }

    bool panelOpen() const { return m_panelOpen; }
    // The panel follows; it reports its own closing (Escape, the space bar)
    // the same way.
    void setPanelOpen(bool open);
    // The View menu's command: closes an open panel, else opens it on the
    // files chosen; with none, nothing opens.
    void togglePanel() { setPanelOpen(!m_panelOpen && !m_items.isEmpty()); }

signals:
    void reloaded();
    void panelOpenChanged(bool open);

private:
    QList<QUrl> m_items;
    bool m_panelOpen = false;
};

} // namespace qy
