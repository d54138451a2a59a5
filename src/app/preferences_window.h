#pragma once

#include <QMainWindow>
#include <QPointer>

#include <vector>

class QActionGroup;
class QToolBar;

namespace qy {

// One pane of the preferences window.
class PreferencesPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    // Ends an edit in progress before the pane is left; false keeps the window on it.
    virtual bool commitEditing() { return true; }
};

// A window with one toolbar item per pane, each a keyboard stop. It shows the
// chosen pane at its own size with its top-left corner fixed, and remembers
// the pane, each pane's size and its own position in the user defaults; the
// first time, it opens over the window it belongs to. It opens with the
// keyboard, and its mark, on the pane's first control. Escape and Ctrl+W
// close it, with or without a window manager.
class PreferencesWindow : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString SelectedIdentifierKey = QStringLiteral("ZQPreferences Selected Identifier View");
    static inline const QString FrameTopLeftKey = QStringLiteral("ZQPreferences Frame Top Left");
    static QString paneFrameKey(const QString& identifier);

    PreferencesWindow(std::vector<PreferencesPane*> panes, const QString& title, QWidget* parent = nullptr);

    const std::vector<PreferencesPane*>& panes() const { return m_panes; }
    PreferencesPane* selectedPane() const { return m_selected; }
    PreferencesPane* paneForIdentifier(const QString& identifier) const;
    void setSelectedPane(PreferencesPane* pane);
    void selectPaneAtIndex(int index);
    void goNextPane();
    void goPreviousPane();
    QToolBar* toolbar() const { return m_toolbar; }

signals:
    void paneChanged(qy::PreferencesPane* pane);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Gives the keyboard to the selected pane's first control.
    void focusFirstControl();
    // Centres the window over the window it belongs to, on its screen.
    void placeOverOwner();

    std::vector<PreferencesPane*> m_panes;
    QPointer<PreferencesPane> m_selected;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_items = nullptr;
    bool m_placed = false;
    bool m_markShown = false;
};

} // namespace qy
