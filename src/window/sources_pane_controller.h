#pragma once

#include <QObject>

class QMenu;
class QPoint;
class QWidget;

namespace qy {

class ButtonCell;
class LibraryWindowController;
class SourceSelectionLink;
class SourcesPane;

// The main window's sources list: placed in its pane left of the outline and
// tied to it (selection marks, cross-highlighting, a source's sizes shown from
// its bar graph, popups closed on drags and scrolls), the outline rebuilt as sources change, the pane shown or hidden
// by the status bar's Sources button, and a source's context menu (scan,
// remove, show, eject).
//
// Main thread.
class SourcesPaneController : public QObject {
    Q_OBJECT
public:
    // Fills the window's sources pane; the window's outline and sources
    // controller are made already.
    SourcesPaneController(LibraryWindowController& window, QWidget* pane);

    SourcesPane* sourcesList() const { return m_list; }
    SourceSelectionLink* sourceSelection() const { return m_selection; }
    // Shows or hides the sources pane, sliding it in or out in 0.2 seconds.
    void toggleSources(bool show);
    bool sourcesShown() const;
    // The context menu of a source's row: scan, remove, show, eject. The
    // source's rows become the selection and it alone is checked.
    void showSourcesMenu(int row, const QPoint& globalPos);

signals:
    // A source's menu opened.
    void sourcesMenuShown(QMenu* menu);

private:
    LibraryWindowController& m_window;
    QWidget* m_pane;
    SourcesPane* m_list = nullptr;
    SourceSelectionLink* m_selection = nullptr;
    ButtonCell* m_toggleButton = nullptr;
};

} // namespace qy
