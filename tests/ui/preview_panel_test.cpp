#include "ui/preview_panel.h"

#include "fixtures/media_maker.h"
#include "platform/path_bytes.h"
#include "support/event_loop.h"
#include "support/scratch_folder.h"
#include "support/screenshot.h"
#include "support/url_catcher.h"
#include "ui/media_preview.h"
#include "ui/picture_view.h"
#include "ui/preview_content.h"
#include "ui/preview_list.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace qy {
namespace {

using test::waitUntil;

// A picture of the given size: a blue field with an orange disc, so that its
// drawing can be told from the panel's background.
QString writePicture(const QString& path, QSize size, const char* format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    QPainter painter(&image);
    painter.setBrush(QColor(250, 150, 30));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(QPoint(), size).adjusted(size.width() / 4, size.height() / 4, -size.width() / 4, -size.height() / 4));
    painter.end();
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(platform::pathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// What the panel reads of each kind of file: the picture (decoded smaller
// past the largest side shown), a movie's description with the file open for
// the player, and for anything else the file alone, with its size.
TEST(PreviewContentTest, EachKindOfFileIsReadForItsPreview)
{
    test::ScratchFolder dir;
    const auto path = [&](const QString& name) { return dir.path() + QLatin1Char('/') + name; };
    writePicture(path(QStringLiteral("photo.jpg")), { 300, 200 }, "JPEG");
    writePicture(path(QStringLiteral("large.png")), { 4096, 1024 });
    // A name that is not UTF-8 is read by its bytes.
    const QString oddName = platform::pathString(QByteArray("still\xff.png"));
    writePicture(dir.path() + QStringLiteral("/template.png"), { 64, 48 });
    ASSERT_EQ(::rename(platform::pathBytes(path(QStringLiteral("template.png"))).constData(),
                  platform::pathBytes(path(oddName)).constData()), 0);
    ASSERT_TRUE(writeBytes(path(QStringLiteral("notes.txt")), "not a picture"));
    ASSERT_TRUE(writeBytes(path(QStringLiteral("fake.mov")), QByteArray(4000, 'x')));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Folder"))));

    struct Case {
        QString name;
        PreviewContent::Kind kind;
        QSize picture;
        qint64 size; // -1 for no size, 0 for any
    };
    const std::vector<Case> cases = {
        { QStringLiteral("photo.jpg"), PreviewContent::Kind::Picture, { 300, 200 }, 0 },
        { QStringLiteral("large.png"), PreviewContent::Kind::Picture, { 2048, 512 }, 0 },
        { oddName, PreviewContent::Kind::Picture, { 64, 48 }, 0 },
        { QStringLiteral("notes.txt"), PreviewContent::Kind::File, {}, 13 },
        { QStringLiteral("fake.mov"), PreviewContent::Kind::File, {}, 4000 },
        { QStringLiteral("Folder"), PreviewContent::Kind::File, {}, -1 },
        { QStringLiteral("gone.png"), PreviewContent::Kind::File, {}, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const PreviewContent content = PreviewContent::read(path(c.name));
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.picture.isNull() ? QSize() : content.picture.size(), c.picture);
        EXPECT_FALSE(content.media);
        if (c.size != 0) {
            EXPECT_EQ(content.size, c.size);
        }
    }

    test::MediaMaker maker(dir.path());
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make a movie";
    const PreviewContent movie = PreviewContent::read(maker.movie(QStringLiteral("clip.mov"), { QStringLiteral("mjpeg") }));
    EXPECT_EQ(movie.kind, PreviewContent::Kind::Media);
    EXPECT_EQ(movie.description, QStringLiteral("QuickTime / MOV \u00b7 0:01 \u00b7 Video: mjpeg, 32\u00d732, 2 fps"));
    ASSERT_TRUE(movie.media);
    EXPECT_TRUE(movie.media->isOpen());
    EXPECT_EQ(movie.media->pos(), 0);
}

class PreviewPanelTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QUrl url(const QString& name) const { return platform::fileUrl(file(name)); }
    void setItems(const QStringList& names)
    {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << url(name);
        m_list.setItems(urls);
        m_list.reload();
    }
    bool waitForShowing(PreviewPanel::Showing showing)
    {
        return waitUntil([&] { return m_panel.showing() == showing; });
    }

    test::ScratchFolder m_dir;
    PreviewList m_list;
    PreviewPanel m_panel { &m_list };
};

// A picture is shown whole in the panel, named in its title and to screen
// readers; its button hands the file to the desktop's default application.
TEST_F(PreviewPanelTest, ShowsAPicture)
{
    writePicture(file(QStringLiteral("Poster.png")), { 400, 250 });
    setItems({ QStringLiteral("Poster.png") });
    m_list.setPanelOpen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));

    EXPECT_EQ(m_panel.windowTitle(), QStringLiteral("Poster.png"));
    EXPECT_EQ(m_panel.titleLabel()->text(), QStringLiteral("Poster.png"));
    EXPECT_EQ(m_panel.counterLabel()->text(), QString()); // one file: no count
    EXPECT_EQ(m_panel.content()->currentWidget(), m_panel.pictureView());
    EXPECT_EQ(m_panel.pictureView()->picture().size(), QSize(400, 250));
    const QRect drawn = m_panel.pictureView()->pictureRect();
    EXPECT_TRUE(m_panel.pictureView()->rect().contains(drawn));
    EXPECT_EQ(double(drawn.width()) / drawn.height(), 400.0 / 250.0);
    const QImage shown = m_panel.pictureView()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(m_panel.pictureView()->rect().center()), QColor(250, 150, 30));
    test::saveScreenshot(&m_panel);

    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(m_panel.pictureView());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("Poster.png"));
    EXPECT_EQ(m_panel.content()->accessibleDescription(), QStringLiteral("Picture, 400 \u00d7 250"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&m_panel)->text(QAccessible::Name), QStringLiteral("Preview"));
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> { m_panel.previousButton(), m_panel.nextButton(), m_panel.openButton() }) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(button);
        EXPECT_EQ(control->role(), QAccessible::Button);
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty());
    }
    EXPECT_EQ(m_panel.openButton()->text(), QStringLiteral("Open with Default Application"));

    test::UrlCatcher opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    m_panel.openButton()->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opened.urls, QList<QUrl>({ url(QStringLiteral("Poster.png")) }));
}

// While open, the panel shows the files of each reload at once, staying on
// the file it shows while that file is still among them; closed, it reads
// nothing, and its next opening shows the files of the last reload.
TEST_F(PreviewPanelTest, FollowsAReloadAtOnceWhileOpen)
{
    for (const char* name : { "A.png", "B.png", "C.png" })
        writePicture(file(QString::fromLatin1(name)), { 120, 80 });
    setItems({ QStringLiteral("A.png") });
    m_list.setPanelOpen(true);
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("A.png")));

    setItems({ QStringLiteral("B.png"), QStringLiteral("A.png") });
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("A.png")));
    EXPECT_EQ(m_panel.currentIndex(), 1);
    EXPECT_EQ(m_panel.counterLabel()->text(), QStringLiteral("2 of 2"));
    EXPECT_EQ(m_panel.showing(), PreviewPanel::Showing::Picture); // not read again

    setItems({ QStringLiteral("C.png") });
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("C.png")));
    EXPECT_EQ(m_panel.titleLabel()->text(), QStringLiteral("C.png"));
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));

    // Files replaced without a reload are read only at the reload.
    m_list.setItems({ url(QStringLiteral("B.png")) });
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("C.png")));
    m_list.reload();
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("B.png")));
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));

    m_list.setPanelOpen(false);
    EXPECT_FALSE(m_panel.isVisible());
    setItems({ QStringLiteral("A.png"), QStringLiteral("C.png") });
    EXPECT_EQ(m_panel.currentIndex(), -1);
    m_list.setPanelOpen(true);
    EXPECT_TRUE(m_panel.isVisible());
    EXPECT_EQ(m_panel.currentItem(), url(QStringLiteral("A.png")));
    EXPECT_EQ(m_panel.counterLabel()->text(), QStringLiteral("1 of 2"));
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));
}

// An empty list shows nothing: no title, no picture, nothing to open or move
// to; files coming while it is open are shown, and going again leave it empty.
TEST_F(PreviewPanelTest, ShowsNothingForAnEmptyList)
{
    m_list.setPanelOpen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    const auto expectNothing = [&] {
        EXPECT_EQ(m_panel.showing(), PreviewPanel::Showing::Nothing);
        EXPECT_EQ(m_panel.currentIndex(), -1);
        EXPECT_TRUE(m_panel.titleLabel()->text().isEmpty());
        EXPECT_TRUE(m_panel.counterLabel()->text().isEmpty());
        EXPECT_TRUE(m_panel.pictureView()->picture().isNull());
        EXPECT_FALSE(m_panel.openButton()->isEnabled());
        EXPECT_FALSE(m_panel.previousButton()->isEnabled());
        EXPECT_FALSE(m_panel.nextButton()->isEnabled());
        EXPECT_EQ(m_panel.windowTitle(), QStringLiteral("Preview"));
        EXPECT_EQ(m_panel.content()->accessibleName(), QStringLiteral("No file to preview"));
    };
    expectNothing();
    test::saveScreenshot(&m_panel);

    writePicture(file(QStringLiteral("A.png")), { 120, 80 });
    setItems({ QStringLiteral("A.png") });
    ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));
    setItems({});
    expectNothing();
    // Arrows and the open button do nothing.
    QTest::keyClick(&m_panel, Qt::Key_Right);
    test::UrlCatcher opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    m_panel.openWithDefaultApplication();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(opened.urls.isEmpty());
    expectNothing();
}

// The arrows move through the files and stop at either end, also on a
// button; Escape and the space bar close the panel and tell the list so. A
// button with the focus takes the space bar as its press.
TEST_F(PreviewPanelTest, ArrowsMoveThroughTheFilesAndEscapeOrSpaceClose)
{
    writePicture(file(QStringLiteral("A.png")), { 120, 80 });
    ASSERT_TRUE(writeBytes(file(QStringLiteral("B.txt")), "notes"));
    writePicture(file(QStringLiteral("C.png")), { 80, 120 });
    setItems({ QStringLiteral("A.png"), QStringLiteral("B.txt"), QStringLiteral("C.png") });

    for (int key : { int(Qt::Key_Escape), int(Qt::Key_Space) }) {
        SCOPED_TRACE(key);
        m_list.setPanelOpen(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
        ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::Picture));
        EXPECT_TRUE(m_panel.content()->hasFocus() || !QApplication::focusWidget());
        QWidget* keys = m_panel.content();

        QTest::keyClick(keys, Qt::Key_Left);
        EXPECT_EQ(m_panel.currentIndex(), 0);
        QTest::keyClick(keys, Qt::Key_Right);
        EXPECT_EQ(m_panel.currentIndex(), 1);
        ASSERT_TRUE(waitForShowing(PreviewPanel::Showing::File));
        EXPECT_EQ(m_panel.fileLabel()->text(), QStringLiteral("B.txt\n5 bytes"));
        EXPECT_EQ(m_panel.counterLabel()->text(), QStringLiteral("2 of 3"));
        test::saveScreenshot(&m_panel, QStringLiteral("file"));
        QTest::keyClick(keys, Qt::Key_Down);
        EXPECT_EQ(m_panel.currentIndex(), 2);
        EXPECT_FALSE(m_panel.nextButton()->isEnabled());
        QTest::keyClick(keys, Qt::Key_Right);
        EXPECT_EQ(m_panel.currentIndex(), 2);
        QTest::keyClick(keys, Qt::Key_Up);
        EXPECT_EQ(m_panel.currentIndex(), 1);

        // On a button, the arrows still move through the files, and the
        // space bar presses it.
        m_panel.nextButton()->setFocus();
        QTest::keyClick(m_panel.nextButton(), Qt::Key_Left);
        EXPECT_EQ(m_panel.currentIndex(), 0);
        QTest::keyClick(m_panel.nextButton(), Qt::Key_Space);
        EXPECT_EQ(m_panel.currentIndex(), 1);
        EXPECT_TRUE(m_panel.isVisible());

        QTest::keyClick(keys, Qt::Key(key));
        EXPECT_FALSE(m_panel.isVisible());
        EXPECT_FALSE(m_list.panelOpen());
        EXPECT_EQ(m_panel.showing(), PreviewPanel::Showing::Nothing);
    }
}

// A movie stands on its first frame, to be played; a sound plays where the
// desktop has a sound output and is described where it has none. Either way
// the panel neither crashes nor hangs without one.
TEST_F(PreviewPanelTest, ShowsAMoviesFirstFrameAndPlaysIt)
{
    test::MediaMaker maker(m_dir.path());
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make a movie";
    maker.movie(QStringLiteral("clip.mov"), { QStringLiteral("mjpeg") });
    maker.sound(QStringLiteral("tone.wav"));
    maker.movie(QStringLiteral("prores.mov"), { QStringLiteral("prores_ks") });
    setItems({ QStringLiteral("clip.mov"), QStringLiteral("tone.wav"), QStringLiteral("prores.mov") });
    m_list.setPanelOpen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    MediaPreview& media = *m_panel.mediaPreview();
    ASSERT_TRUE(waitUntil([&] {
        return media.showing() == MediaPreview::Showing::Movie && !media.frameView()->picture().isNull();
    })) << int(media.showing());
    EXPECT_EQ(m_panel.showing(), PreviewPanel::Showing::Media);
    const QImage frame = media.frameView()->picture();
    EXPECT_EQ(frame.size(), QSize(32, 32));
    // The test picture's bars: white, red, magenta, blue... not one colour.
    QSet<QRgb> colours;
    for (int x = 1; x < 32; x += 3)
        colours << (frame.pixel(x, 4) & 0xc0c0c0);
    EXPECT_GE(colours.size(), 4);
    EXPECT_TRUE(media.playButton()->isVisible());
    EXPECT_EQ(media.playButton()->text(), QStringLiteral("Play"));
    EXPECT_EQ(m_panel.content()->accessibleDescription(),
        QStringLiteral("QuickTime / MOV \u00b7 0:01 \u00b7 Video: mjpeg, 32\u00d732, 2 fps"));
    test::saveScreenshot(&m_panel);

    media.playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return media.playing(); }));
    EXPECT_EQ(media.playButton()->text(), QStringLiteral("Pause"));
    ASSERT_TRUE(waitUntil([&] { return !media.playing(); })); // the one-second movie ends

    QTest::keyClick(m_panel.content(), Qt::Key_Right);
    const MediaPreview::Showing sound = MediaPreview::soundOutputAvailable()
        ? MediaPreview::Showing::Sound : MediaPreview::Showing::Description;
    ASSERT_TRUE(waitUntil([&] { return media.showing() == sound; })) << int(media.showing());
    EXPECT_EQ(media.playButton()->isVisible(), sound == MediaPreview::Showing::Sound);
    EXPECT_EQ(media.descriptionLabel()->isVisible(), sound == MediaPreview::Showing::Description);
    EXPECT_TRUE(media.descriptionLabel()->text().startsWith(QStringLiteral("WAV / WAVE"))) << media.descriptionLabel()->text().toStdString();
    test::saveScreenshot(&m_panel, QStringLiteral("sound"));

    // The player of this Qt draws frames deeper than 8 bits a sample (as
    // ProRes decodes) as a green field: such a movie is described.
    QTest::keyClick(m_panel.content(), Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return media.showing() == MediaPreview::Showing::Description; })) << int(media.showing());
    EXPECT_EQ(media.descriptionLabel()->text(), QStringLiteral("QuickTime / MOV \u00b7 0:01 \u00b7 Video: prores, 32\u00d732, 2 fps"));
    EXPECT_FALSE(media.playButton()->isVisible());
    test::saveScreenshot(&m_panel, QStringLiteral("described"));

    // Moving on and closing let go of the files at once, playing or not.
    QTest::keyClick(m_panel.content(), Qt::Key_Left);
    QTest::keyClick(m_panel.content(), Qt::Key_Escape);
    EXPECT_EQ(media.showing(), MediaPreview::Showing::Nothing);
}

} // namespace
} // namespace qy
