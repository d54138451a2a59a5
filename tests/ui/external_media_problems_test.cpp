/*
 * Checks how problems with a library's media become lines of text, and what the links in those
 * lines ask for. The fixture builds a real library in a temporary folder and attaches originals on
 * made-up disks, whose offline and missing states are plain flags. MediaProblemCollector turns
 * that model into lines, either for the library or for one event, and ExternalMediaProblemsView
 * shows them as clickable fields that answer with signals. State must be set before the lines are
 * collected or the view is made; for the open state this means writing the lock files and then
 * calling checkIfOpenInFCP.
 */
#include "ui/external_media_problems.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_link_info.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "support/screenshot.h"
#include "ui/clickable_text_field.h"
#include "ui/popup_window.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;

// A library on a "Work" disk whose event uses media on other disks: two
// offline disks both named "Media", an online "Archive" and "Backup".
class ExternalMediaProblemsTest : public testing::Test {
protected:
    // The event is put on disk before updateEventsList, which has to find it there. The library
    // gets its path from the mount point on, so the temporary folder, which serves as the mount
    // point, is cut off the front.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_work = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Work"));
        m_fixture.emplace(m_dir.path(), QStringLiteral("Wedding"));
        m_eventFixture.emplace(m_fixture->addEvent(QStringLiteral("Day 1")));
        m_library = LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_work);
        m_library->updateEventsList();
        ASSERT_EQ(m_library->events().size(), 1u);
        m_event = m_library->events().front();
    }

    // Makes a disk with one folder for footage. The mount path follows from the name, so two disks
    // named "Media" share the path /media/Media too, and just the volume object tells them apart.
    std::shared_ptr<FakeVolume> disk(const QString& name, bool online)
    {
        auto volume = std::make_shared<FakeVolume>(QStringLiteral("/media/") + name, name, online);
        auto group = std::make_shared<PhysicalGroup>();
        group->setVolume(volume);
        group->setPathFromMountPoint(QStringLiteral("/Footage"));
        m_groups.push_back(group);
        return volume;
    }

    // An original of the event on the disk of the last group made for it.
    void original(const std::shared_ptr<FakeVolume>& volume, const QString& name, bool missing = false,
                  bool legacy = false)
    {
        // The volume must come from disk(), which made its group; without a match there would be
        // no group to add the file to.
        std::shared_ptr<PhysicalGroup> group;
        for (const auto& g : m_groups)
            if (g->volume() == volume)
                group = g;
        auto file = std::make_shared<PhysicalExternalFile>();
        file->setPathFromPhysicalGroup(QLatin1Char('/') + name);
        group->addPhysicalFile(file);
        // Missing is independent of the disk being offline: the files on offline disks keep false
        // here and are still reported.
        file->setMissing(missing);
        auto reference = std::make_shared<ExternalFileReference>();
        reference->setInternalLeafName(name);
        reference->setPhysicalFile(file);
        reference->setEvent(m_event);
        reference->setIsLegacy(legacy);
        m_references.push_back(reference);
        // The whole list collected so far is handed over, not just the new reference, so that
        // earlier originals stay part of the event.
        m_event->externalMedia().setReferences(ExternalFileType::Original, m_references);
    }

    // An optimized copy in the event, for the original of that name or for none.
    void optimized(const QString& name)
    {
        // The records are read back, extended and set again, so several calls add up. A record's
        // key is the name without its last suffix: "a1.mov" is stored under "a1", which is how the
        // copy can be matched to an original. The status is updated last, with the new record in
        // place.
        const QString path = m_eventFixture->addOptimizedMedia(name, 1000);
        QVariantMap records = m_event->externalMedia().hqMediaWithoutInternalOriginal().toArchive().toMap();
        records.insert(QFileInfo(name).completeBaseName(), QVariantMap { { QStringLiteral("path"), path } });
        m_event->externalMedia().setHQMediaWithoutInternalOriginal(OptimizedMediaRecords::fromArchive(records));
        m_event->externalMedia().updateExternalMediaStatus(m_event, false);
    }

    // The lines' texts, one a line.
    static std::string texts(const std::vector<MediaProblemLine>& lines)
    {
        QStringList texts;
        for (const MediaProblemLine& line : lines)
            texts << line.text.text();
        return texts.join(QLatin1Char('\n')).toStdString();
    }

    // The link at an index, or the last one for a negative index; nothing if the field has no
    // links. An index past the end gives a default-constructed rectangle, not an empty optional.
    static std::optional<LinkTextLayout::LinkRect> link(ClickableTextField* field, int index = -1)
    {
        const QList<LinkTextLayout::LinkRect> rects = field->linkRects();
        if (rects.isEmpty())
            return std::nullopt;
        return index < 0 ? rects.last() : rects.value(index);
    }

    // Declared first and so destroyed last: the folder outlives the members that work in it. The
    // fixtures are optional because they can be built just once SetUp has checked the folder.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_work;
    std::optional<LibraryFixture> m_fixture;
    std::optional<test::EventFixture> m_eventFixture;
    std::shared_ptr<LibraryInstance> m_library;
    std::shared_ptr<EventInstance> m_event;
    // Keeps the groups alive for the test and lets original() find the one of a volume.
    std::vector<std::shared_ptr<PhysicalGroup>> m_groups;
    EventExternalMedia::References m_references;
};

// A file that is present on an online disk is no problem, and without problems there is no rescan
// line either.
TEST_F(ExternalMediaProblemsTest, NoProblemNoLine)
{
    const auto archive = disk(QStringLiteral("Archive"), true);
    original(archive, QStringLiteral("present.mov"));
    EXPECT_TRUE(MediaProblemCollector::lines(m_library).empty());
    ExternalMediaProblemsView view(m_library);
    EXPECT_EQ(view.lineCount(), 0);
}

TEST_F(ExternalMediaProblemsTest, EachKindOfProblemHasItsLineInOrder)
{
    const auto mediaA = disk(QStringLiteral("Media"), false);
    const auto mediaB = disk(QStringLiteral("Media"), false);
    const auto archive = disk(QStringLiteral("Archive"), true);
    original(mediaA, QStringLiteral("a1.mov"));
    original(mediaA, QStringLiteral("a2.mov"));
    original(mediaB, QStringLiteral("b1.mov"));
    original(archive, QStringLiteral("gone1.mov"), true);
    original(archive, QStringLiteral("gone2.mov"), true);
    original(archive, QStringLiteral("here.mov"), false, true);
    optimized(QStringLiteral("a1.mov"));
    optimized(QStringLiteral("a2.mov"));
    optimized(QStringLiteral("orphan.mov"));
    m_event->setLegacyOriginalLeafnames({ QStringLiteral("old.dv") });

    const std::string lines = texts(MediaProblemCollector::lines(m_library));
    // The lines come from these inputs in turn: orphan.mov has a copy but no original; a1 and a2
    // are offline with copies; b1 is offline without one; gone1 and gone2 are missing on an online
    // disk; old.dv is legacy inside the event and here.mov outside it. The rescan line closes the
    // list when there are legacy files. One file gives "See file", more give "See list".
    const std::string expected = QStringList {
        QStringLiteral("1 missing internal media file. Final Cut will use the Optimized Media. (See file)"),
        QStringLiteral("2 external original media files on \"Media\", currently offline. Final Cut will use the "
                       "Optimized Media. (See list)"),
        // The other disk named "Media" is not merged into the line above.
        QStringLiteral("1 external original media file on \"Media\", currently offline. (See file)"),
        QStringLiteral("2 missing external original media files on \"Archive\". (See list)"),
        QStringLiteral("1 internal legacy media file. (See file)"),
        QStringLiteral("1 external legacy media file on \"Archive\". (See file)"),
        QStringLiteral("Rescan this library for legacy files"),
    }.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines, expected);

    // The same from the event's own row.
    EXPECT_EQ(texts(MediaProblemCollector::lines(m_event)), expected);

    ExternalMediaProblemsView view(m_library);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, QColor(18, 18, 18));
    view.setPalette(palette);
    view.setAutoFillBackground(true);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.lineCount(), 7);
    // The view has to limit its own width, as the text of a line can be longer than this.
    EXPECT_LE(view.width(), 640);
    qy::test::saveScreenshot(&view);
}

TEST_F(ExternalMediaProblemsTest, LinksOpenTheFileListTheHelpAndTheRescan)
{
    const auto media = disk(QStringLiteral("Media"), false);
    original(media, QStringLiteral("a1.mov"));
    // This file is offline and legacy at once, so it must turn up in both file lists below.
    original(media, QStringLiteral("a2.mov"), false, true);
    m_fixture->addLockFile();
    m_fixture->writeLockInfo(QStringLiteral("anna"), QStringLiteral("edit-bay-2"));
    // The view is made after this call, as the open line depends on the state it sets.
    m_library->checkIfOpenInFCP();
    ASSERT_TRUE(m_library->openState());

    QWidget host;
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(32, 32, 32));
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    host.resize(760, 300);
    auto* view = new ExternalMediaProblemsView(m_library);
    PopupWindow* popup = PopupWindow::create(view, QPoint(40, 150), &host, 5);
    popup->setPopupColor(QColor(18, 18, 18, 242));
    popup->setViewMargin(5);
    popup->setCornerRadius(4);
    popup->setArrowBaseWidth(20);
    popup->setArrowHeight(10);
    host.show();
    popup->showPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    qy::test::saveScreenshot(&host);

    const QList<ClickableTextField*> fields = view->findChildren<ClickableTextField*>();
    // One field a line, in order: open elsewhere, offline originals, external legacy media,
    // rescan.
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0]->plainText(),
              QStringLiteral("The library seems to be used by anna on edit-bay-2.  Not the case?"));

    QSignalSpy open(view, &ExternalMediaProblemsView::openProposed);
    // The click goes to the middle of the link's rectangle, in the field's own coordinates,
    // because the text around a link is not what is being tested.
    QTest::mouseClick(fields[0], Qt::LeftButton, {}, link(fields[0])->rect.center().toPoint());
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0][0].value<std::shared_ptr<LibraryInstance>>(), m_library);

    QSignalSpy list(view, &ExternalMediaProblemsView::fileListRequested);
    QTest::mouseClick(fields[1], Qt::LeftButton, {}, link(fields[1])->rect.center().toPoint());
    ASSERT_EQ(list.size(), 1);
    const auto files = list[0][0].value<std::shared_ptr<const MediaLinkInfo>>();
    EXPECT_EQ(files->title, QStringLiteral("Missing Original Media Files: \"Media\" is off-line"));
    EXPECT_TRUE(files->detail.startsWith(QStringLiteral("The following files seem to be missing because \"Media\"")));
    // Paths are put together from the mount point, the group's folder and the file's name:
    // /media/Media, /Footage and /a1.mov.
    EXPECT_EQ(files->filenames, QStringList({ QStringLiteral("/media/Media/Footage/a1.mov"),
                                              QStringLiteral("/media/Media/Footage/a2.mov") }));
    EXPECT_FALSE(files->showInFinder);

    QSignalSpy help(view, &ExternalMediaProblemsView::helpRequested);
    // The legacy line has two links: the first opens the help, the last the file list.
    QTest::mouseClick(fields[2], Qt::LeftButton, {}, link(fields[2], 0)->rect.center().toPoint());
    ASSERT_EQ(help.size(), 1);
    EXPECT_EQ(help[0][0].toUrl().path(), QStringLiteral("/en-us/HT209000"));
    QTest::mouseClick(fields[2], Qt::LeftButton, {}, link(fields[2])->rect.center().toPoint());
    // Exactly 2 also shows that the click on the help link asked for no file list.
    ASSERT_EQ(list.size(), 2);
    const auto legacy = list[1][0].value<std::shared_ptr<const MediaLinkInfo>>();
    EXPECT_EQ(legacy->title, QStringLiteral("External Legacy Media Files"));
    EXPECT_TRUE(legacy->showInFinder);

    QSignalSpy rescan(view, &ExternalMediaProblemsView::legacyRescanRequested);
    QTest::mouseClick(fields[3], Qt::LeftButton, {}, link(fields[3])->rect.center().toPoint());
    ASSERT_EQ(rescan.size(), 1);
    EXPECT_EQ(rescan[0][0].value<std::shared_ptr<LibraryInstance>>(), m_library);
}

TEST_F(ExternalMediaProblemsTest, OpenLineNamesTheUserWhenKnownAndNeverShowsForAnEvent)
{
    m_fixture->addLockFile();
    // A lock text without a user and computer that can be read from it gives the general wording.
    // No media are attached, so the open line stands alone for the library, and the event, which
    // has no such line, gives nothing.
    m_fixture->writeLockInfoText(QStringLiteral("EDITOR"));
    m_library->checkIfOpenInFCP();
    ASSERT_TRUE(m_library->openState());
    EXPECT_EQ(texts(MediaProblemCollector::lines(m_library)), "Currently open in FCPX.  Not the case?");
    EXPECT_TRUE(MediaProblemCollector::lines(m_event).empty());
}

TEST(MediaProblemCollector, FileListTexts)
{
    EXPECT_EQ(MediaProblemCollector::fileListTitle(MediaProblemType::MissingWithOptimized, QStringLiteral("Media")),
              QStringLiteral("Missing Original Media Files on \"Media\""));
    // An internal problem has no disk to name, so the null name does not appear in the text.
    EXPECT_EQ(MediaProblemCollector::fileListDetail(MediaProblemType::MissingInternal, QString()),
              QStringLiteral("Some original media files are missing.\nFCPX will use the Optimized media files "
                             "listed here instead."));
    EXPECT_EQ(MediaProblemCollector::fileListDetail(MediaProblemType::PresentOnline, QStringLiteral("Archive")),
              QStringLiteral("\"Archive\" is currently on-line."));
}

} // namespace
} // namespace qy

namespace qy {
namespace {

// The unnamed namespace opened again is the same one within this source, so the fixture above is
// in reach.
TEST_F(ExternalMediaProblemsTest, OpenElsewhereAlertOffersToOpenTheLibrary)
{
    m_fixture->addLockFile();
    m_fixture->writeLockInfo(QStringLiteral("anna"), QStringLiteral("edit-bay-2"));
    m_library->checkIfOpenInFCP();
    QWidget window;
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QStringList opened;
    // The call has to return while the alert is still open, as the test then looks it up as a
    // child of the window and clicks it. The path arrives through the callback.
    ExternalMediaProblemsView::proposeOpen(&window, m_library, [&](const QString& path) { opened << path; });
    auto* alert = window.findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("The library seems to be used by anna on edit-bay-2. "));
    EXPECT_TRUE(alert->informativeText().startsWith(
        QStringLiteral("If this is the case then it will not be possible to open it.")));
    qy::test::saveScreenshot(alert);
    // The button is found by its text, since the alert gives no other handle on it here.
    QAbstractButton* tryOpen = nullptr;
    for (QAbstractButton* button : alert->buttons())
        if (button->text() == QStringLiteral("Try to Open in FCPX"))
            tryOpen = button;
    ASSERT_TRUE(tryOpen);
    // The default button is the one Return presses, so Return tries to open the library too. The
    // cast makes both sides the same pointer type.
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), tryOpen);
    tryOpen->click();
    // No event loop runs after the click, so the callback must have been called directly from it,
    // once and with the library's full path.
    EXPECT_EQ(opened, QStringList { m_library->fullPath() });
}

} // namespace
} // namespace qy
