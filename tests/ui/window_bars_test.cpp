/*
 * Shows the window's bars and the drop feedback in exposed windows and judges them by widget
 * geometry and by pixels grabbed from them. The toolbar tests share one helper window with all
 * filters on, and two image tables supply both its buttons and the list of images that must load.
 * The overlay and bottom bar tests paint their window white first, so that dimming and rounded
 * corners can be read from the colours.
 */
#include "ui/bottom_bar_view.h"
#include "ui/drag_drop_feedback_view.h"
#include "ui/image_toggle_button.h"
#include "ui/named_images.h"
#include "ui/search_field.h"
#include "ui/title_view.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

struct FilterImage {
    const char* on;
    const char* off;
};

const FilterImage StatusImages[] = { { "bt-presents-on", "bt-presents-off" },
                                     { "bt-disconnected-on", "bt-disconnected-off" },
                                     { "bt-introuvable-on", "bt-introuvable-off" } };
const FilterImage TypeImages[] = { { "bt-open-on", "bt-open-off" },   { "bt-alert-on", "bt-alert-off" },
                                   { "bt-biblio-on", "bt-biblio-off" }, { "bt-cache-on", "bt-cache-off" },
                                   { "bt-medias-on", "bt-medias-off" }, { "bt-files-on", "bt-files-off" } };

// A window with the toolbar as the main window arranges it: the status and
// type groups centred, the search field at the right.
class ToolbarWindow {
public:
    // The window owns the toolbar and what is placed in it, so the pointers kept here are for
    // access only and end with the window. The palette copy is reused with a darker colour for the
    // central widget, which needs autoFillBackground because a child widget does not paint its
    // background by default.
    ToolbarWindow()
    {
        window.resize(1200, 120);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, QColor(55, 55, 55));
        window.setPalette(colours);
        auto* central = new QWidget;
        colours.setColor(QPalette::Window, QColor(32, 32, 32));
        central->setPalette(colours);
        central->setAutoFillBackground(true);
        window.setCentralWidget(central);
        toolbar = new TitleView;
        window.addToolBar(toolbar);
        QList<QAbstractButton*> status, type;
        for (const FilterImage& image : StatusImages)
            status.append(makeButton(image));
        for (const FilterImage& image : TypeImages)
            type.append(makeButton(image));
        statusGroup = TitleView::buttonGroup(status);
        typeGroup = TitleView::buttonGroup(type);
        search = new SearchField;
        search->setFixedWidth(search->sizeHint().width());
        // Relies on the scopes being numbered from 0 without gaps up to ScopeCount.
        for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
            search->setScopeOn(SearchField::Scope(scope), true);
        toolbar->arrange({}, { statusGroup, typeGroup }, { search });
        // Tests pick buttons by index: 0 to 2 are the status filters, 3 to 8 the type filters, in
        // table order.
        buttons = status + type;
    }

    // The button starts with an empty icon and gets its on and off images by name from
    // styleFilterButton. It starts checked, so a test only switches off what it needs.
    QAbstractButton* makeButton(const FilterImage& image)
    {
        auto* button = new ImageToggleButton(QIcon(), QSize(24, 24));
        TitleView::styleFilterButton(button, QLatin1String(image.on), QLatin1String(image.off));
        button->setChecked(true);
        return button;
    }

    QMainWindow window;
    TitleView* toolbar = nullptr;
    QWidget* statusGroup = nullptr;
    QWidget* typeGroup = nullptr;
    SearchField* search = nullptr;
    QList<QAbstractButton*> buttons;
};

TEST(WindowBarsTest, ImagesOfTheWindowAreAllThere)
{
    // Nine filters and six search scopes with an on and an off image each give 30 names.
    QStringList names;
    for (const FilterImage& image : StatusImages)
        names << QLatin1String(image.on) << QLatin1String(image.off);
    for (const FilterImage& image : TypeImages)
        names << QLatin1String(image.on) << QLatin1String(image.off);
    for (const char* scope : { "biblio", "event", "project", "media", "comments", "exported" })
        names << QStringLiteral("picto-search-%1-on").arg(QLatin1String(scope))
              << QStringLiteral("picto-search-%1-off").arg(QLatin1String(scope));
    for (const QString& name : names) {
        const QImage image = namedImage(name).pixmap(48, 48).toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // An image can load and still be blank, so nearly opaque pixels are counted and more than
        // 40 are required.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += image.pixelColor(x, y).alpha() > 200 ? 1 : 0;
        EXPECT_GT(opaque, 40) << name.toStdString();
    }
}

TEST(WindowBarsTest, FilterGroupsStayCentredInTheWindow)
{
    ToolbarWindow bars;
    bars.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bars.window));
    for (int width : { 1200, 1600 }) {
        bars.window.resize(width, 120);
        QRect status;
        QRect type;
        // Laid out again once the resize and the layout requests are through.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            status = QRect(bars.statusGroup->mapTo(&bars.window, QPoint()), bars.statusGroup->size());
            type = QRect(bars.typeGroup->mapTo(&bars.window, QPoint()), bars.typeGroup->size());
            // The two groups count as one block, from the left of the first to the right of the
            // second, and its middle may be 1.5 pixels off the window's.
            return std::abs((status.left() + type.right()) / 2.0 - bars.window.width() / 2.0) <= 1.5;
        }, test::DeadlineMs)) << width;
        EXPECT_EQ(status.width(), 3 * 38);
        EXPECT_EQ(type.width(), 6 * 38);
        // QRect::right() is the last column inside the rectangle, hence the extra 1: a right of 99
        // and a left of 108 leave 8 free columns.
        EXPECT_EQ(type.left() - status.right() - 1, TitleView::GroupSpacing);
        EXPECT_NEAR((status.left() + type.right()) / 2.0, bars.window.width() / 2.0, 1.5) << width;
        const QRect search(bars.search->mapTo(&bars.window, QPoint()), bars.search->size());
        EXPECT_GT(search.left(), type.right());
        EXPECT_LE(search.right(), bars.window.width());
    }
}

TEST(WindowBarsTest, AdaptiveSpaceIsNeverNegative)
{
    // The space puts a block 350 wide in the middle of 1200 when it starts at 10: 600 - 175 - 10 =
    // 415. The next two would give -275 and -29 and are held at 0.
    EXPECT_EQ(TitleView::adaptiveSpaceWidth(1200, 10, 350), 415);
    EXPECT_EQ(TitleView::adaptiveSpaceWidth(1200, 700, 350), 0);
    EXPECT_EQ(TitleView::adaptiveSpaceWidth(300, 4, 350), 0);
}

TEST(WindowBarsTest, ToolbarWithAllFiltersOn)
{
    ToolbarWindow bars;
    bars.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bars.window));
    const QImage band = bars.toolbar->grab().toImage();
    // The band's top row has an exact colour, while the bottom row is darker and may be one step
    // off.
    EXPECT_EQ(band.pixelColor(2, 0), QColor(97, 97, 97));
    EXPECT_NEAR(band.pixelColor(2, band.height() - 1).red(), 82, 1);
    EXPECT_FALSE(test::saveScreenshot(&bars.window).isEmpty());
}

TEST(WindowBarsTest, ToolbarWithSomeFiltersOff)
{
    ToolbarWindow bars;
    bars.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bars.window));
    // Indexes 1 and 2 are status filters; 4 and 7 are the second and fifth type filters. Both
    // groups then show on and off images side by side.
    for (int index : { 1, 2, 4, 7 })
        bars.buttons[index]->setChecked(false);
    bars.search->setScopeOn(SearchField::Media, false);
    bars.search->setScopeOn(SearchField::Exports, false);
    bars.search->setText(QStringLiteral("paris"));
    EXPECT_FALSE(test::saveScreenshot(&bars.window).isEmpty());
    EXPECT_FALSE(test::saveScreenshot(bars.toolbar, QStringLiteral("toolbar")).isEmpty());
}

void paintWhite(QWidget& window, const QSize& size)
{
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, Qt::white);
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    window.resize(size);
}

TEST(WindowBarsTest, DropFeedbackDimsTheWindowWithADashedFrame)
{
    QWidget window;
    paintWhite(window, QSize(400, 300));
    auto* feedback = new DragDropFeedbackView(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A child created before its window is shown normally appears with it, so this pins that the
    // view stays hidden until showOverParent is called.
    EXPECT_FALSE(feedback->isVisible());
    feedback->showOverParent();
    EXPECT_TRUE(feedback->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Resized after the view is shown, to check that it follows its parent and does not keep the
    // size it started with.
    window.resize(500, 320);
    EXPECT_EQ(feedback->geometry(), QRect(0, 0, 500, 320));

    const QImage picture = window.grab().toImage();
    const QColor middle = picture.pixelColor(250, 160);
    // White at 255 dimmed by half comes to about 127.
    EXPECT_NEAR(middle.red(), 127, 2);
    EXPECT_NEAR(middle.blue(), 127, 2);
    // Along the left edge, 5 in (the centre of the 4-wide line inset by 5),
    // dashes and gaps alternate.
    int dashes = 0, gaps = 0;
    // Reads 200 rows well away from the corners. Blue pixels with little red are dashes and pixels
    // near the dimmed white are gaps; blended ones at the ends of a dash count as neither.
    for (int y = 60; y < 260; ++y) {
        const QColor pixel = picture.pixelColor(5, y);
        if (pixel.blue() > 200 && pixel.red() < 80)
            ++dashes;
        else if (std::abs(pixel.red() - 127) < 3)
            ++gaps;
    }
    // Asking for more than 60 of each rules out both a solid line and no line, without fixing the
    // dash length.
    EXPECT_GT(dashes, 60);
    EXPECT_GT(gaps, 60);
    EXPECT_FALSE(test::saveScreenshot(&window).isEmpty());
}

TEST(WindowBarsTest, BottomBarHasSquareUpperCorners)
{
    QWidget window;
    paintWhite(window, QSize(300, 60));
    auto* bar = new BottomBarView(&window);
    // The bar fills rows 30 to 59 over the whole width, so the window's left edge shows both of
    // its left corners.
    bar->setGeometry(0, 30, 300, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.grab().toImage();
    EXPECT_EQ(picture.pixelColor(0, 30), QColor(32, 32, 32));
    EXPECT_EQ(picture.pixelColor(150, 45), QColor(32, 32, 32));
    // The lower corner pixel must not have the bar's colour: the lower corners are rounded, unlike
    // the upper one checked at row 30.
    EXPECT_NE(picture.pixelColor(0, 59), QColor(32, 32, 32));
}

} // namespace
} // namespace qy
