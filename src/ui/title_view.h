#pragma once

#include <QList>
#include <QToolBar>

class QAbstractButton;

namespace qy {

// The main window's toolbar, painted as the dark band at the top of the
// window (a gradient from grey 97 to grey 82). Under a window manager the
// title bar is the manager's, so the band is the toolbar itself.
//
// arrange() lays out leading widgets at the left, the centred groups and
// trailing widgets at the right. The space before the groups is adaptive: its
// width keeps the groups centred in the window (not merely between the side
// widgets) and is recomputed whenever the toolbar's size or layout changes;
// an expanding space after the groups takes what is left.
class TitleView : public QToolBar {
    Q_OBJECT
public:
    static constexpr int BandHeight = 42;
    static constexpr int FilterButtonWidth = 38;
    static constexpr int FilterButtonHeight = 32;
    static constexpr int GroupSpacing = 8;

    explicit TitleView(QWidget* parent = nullptr);

    void arrange(const QList<QWidget*>& leading, const QList<QWidget*>& centred, const QList<QWidget*>& trailing);

    // A row of filter buttons side by side, each FilterButtonWidth wide.
    static QWidget* buttonGroup(const QList<QAbstractButton*>& buttons, QWidget* parent = nullptr);
    // Gives a filter button its on and off images and its size; a tool button
    // also loses its panel, so that only the image shows.
    static void styleFilterButton(QAbstractButton* button, const QString& onImage, const QString& offImage);

    // The width of the space before the groups that centres them: half of
    // what the groups leave free, less where the space starts; never negative.
    static int adaptiveSpaceWidth(int toolbarWidth, int spaceX, int groupsWidth);

    // Draws a string centred and cut at its tail, in light grey, in the
    // rectangle moved 4 down (titles drawn on the band).
    static void drawString(QPainter& painter, const QString& text, const QRect& rect);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* zone(const QList<QWidget*>& widgets);
    void centreGroups();

    QWidget* m_adaptiveSpace = nullptr;
    QWidget* m_groups = nullptr;
};

} // namespace qy
