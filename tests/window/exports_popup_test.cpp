/*
 * Exercises the exports popup together with the list, re-link and mail functions it builds on,
 * using real files in a temporary folder. The first test hands ready-made records to ExportList;
 * the rest share a fixture that writes a library, has EventExports fill the project's records from
 * the event's shares, and creates a popup over a bare host widget. A test then calls show() with a
 * row and the Alt state, reads lines() and view(), and may call relink() with an index into those
 * lines, so a list has to be shown before anything is re-linked. Links land in the m_aliases
 * folder, and m_saves counts how often a popup asked for a save.
 */
#include "window/exports_popup.h"

#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/event_exports.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/export_aliases.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "platform/path_bytes.h"
#include "platform/tree_remover.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "ui/library_outline_view.h"
#include "ui/preview_panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using test::EventFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using test::ShareEntry;

// Noon UTC in one fixed month, so the result does not hang on the machine's time zone. d has to
// stay within 1 to 31, or QDate is invalid.
QDateTime day(int d)
{
    return QDateTime(QDate(2024, 3, d), QTime(12, 0), QTimeZone::utc());
}

// Tests for null, not for empty: a QString() argument leaves its key out of the record altogether,
// while a non-null empty string would be stored. The result goes in as a list of one, the form in
// which the records hold resultStr.
QVariantMap record(const QString& type, const QString& result, const QString& title = QString())
{
    QVariantMap map { { QStringLiteral("type"), type }, { QStringLiteral("projectName"), QStringLiteral("Cut") } };
    if (!result.isNull())
        map.insert(QStringLiteral("resultStr"), QVariantList { result });
    if (!title.isNull())
        map.insert(QStringLiteral("title"), title);
    return map;
}

TEST(ExportListTest, ListsTheKnownKindsOnceEachWithMissingFilesOnlyOnRequest)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("Trailer.mov"));
    FixtureFiles::writeFile(movie, "movie");
    const QString gone = dir.filePath(QStringLiteral("Gone.mov"));
    const QVariantList records {
        record(QStringLiteral("export"), movie, QStringLiteral("Trailer")),
        record(QStringLiteral("podcast"), movie),                                    // not a listed kind
        record(QStringLiteral("export"), movie, QStringLiteral("Same file again")), // one line per file
        [] {
            // Has no title of its own, just the one inside meta, and an address ending in
            // /settings. The list is expected to show the meta title and to drop that ending.
            QVariantMap vimeo = record(QStringLiteral("vimeo"), QStringLiteral("https://vimeo.com/12345/settings"));
            vimeo.insert(QStringLiteral("meta"), QVariantMap { { QStringLiteral("TITLE"), QStringLiteral("Holiday") } });
            return vimeo;
        }(),
        record(QStringLiteral("youtube"), QStringLiteral("https://youtu.be/abc"), QStringLiteral("Teaser & more")),
        record(QStringLiteral("export"), gone),
        record(QStringLiteral("dvd"), QString()), // no result: listed as it is
    };

    // Seven records give four lines: the podcast is no listed kind, the second export of
    // Trailer.mov repeats a file, and Gone.mov is not on disk. The trailer, the two web exports
    // and the DVD remain, in the order of the records.
    const QList<ExportLine> shown = ExportList::build(records, false);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0].filePath, movie);
    EXPECT_FALSE(shown[0].missing());
    EXPECT_EQ(shown[0].iconName(), QStringLiteral("picto-export"));
    EXPECT_EQ(shown[1].url, QUrl(QStringLiteral("https://vimeo.com/12345")));
    EXPECT_EQ(shown[2].url, QUrl(QStringLiteral("https://youtu.be/abc")));
    EXPECT_EQ(shown[3].type, QStringLiteral("dvd"));
    EXPECT_EQ(shown[3].title(), QStringLiteral("Cut")); // falls back to the project's name

    // Asking for missing files adds Gone.mov at its place among the records, index 3, which moves
    // the DVD to index 4.
    const QList<ExportLine> all = ExportList::build(records, true);
    ASSERT_EQ(all.size(), 5);
    EXPECT_TRUE(all[3].missing());
    EXPECT_EQ(all[3].iconName(), QStringLiteral("picto-export-missing"));
    EXPECT_EQ(all[3].title(), QStringLiteral("Gone.mov"));

    // The mail of a web export: its title as subject, its address as body.
    EXPECT_EQ(ExportList::mailFor(shown[2]).toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:?subject=Teaser%20%26%20more&body=https%3A%2F%2Fyoutu.be%2Fabc"));
    // Without a title of its own, the subject is the title the list shows.
    EXPECT_EQ(shown[1].title(), QStringLiteral("Holiday"));
    // Checks the subject only; the "&" after it starts the body, so nothing may follow "Holiday"
    // in the subject.
    EXPECT_TRUE(ExportList::mailFor(shown[1]).toString(QUrl::FullyEncoded).startsWith(QStringLiteral("mailto:?subject=Holiday&")));

    // The heights follow 9 + 19 * lines, up to 15 lines: 3 lines give 9 + 57 = 66 and 15 give 9 +
    // 285 = 294. Forty lines stay at 294, and the table has to scroll.
    for (auto [lines, height] : { std::pair { 0, 9 }, { 1, 28 }, { 3, 66 }, { 15, 294 }, { 40, 294 } })
        EXPECT_EQ(ExportList::tableHeight(lines), height) << lines;
    // A re-link file is named after the whole original path with colons for slashes; the exported
    // file's name is what follows the last colon.
    EXPECT_EQ(ExportList::exportedName(QStringLiteral("/a/ExportAliases/:Volumes:Edit:Final cut.mov")),
              QStringLiteral("Final cut.mov"));
}

// A library whose one project was exported to a file that is still there, to
// one that was moved away and to a web service; the popup over a plain host.
class ExportsPopupTest : public testing::Test {
protected:
    // The order matters: the shares are on disk before the library instance is created, and the
    // project has its media identifier, the MID-A that the shares carry, before the exports are
    // updated. The popup comes last, so a failed ASSERT on the way leaves m_popup null.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_aliases = m_dir.filePath(QStringLiteral("ExportAliases"));
        LibraryFixture library(m_dir.filePath(QStringLiteral("Edit")), QStringLiteral("Trip"));
        EventFixture event = library.addEvent(QStringLiteral("Day 1"));
        event.addProject(QStringLiteral("Cut A"));
        m_present = exportedFile(QStringLiteral("Trip final.mov"));
        // Only a path: no file is written here, which is what makes this export a missing one.
        m_moved = m_dir.filePath(QStringLiteral("Exports/Trip draft.mov"));
        event.addShare({ ShareEntry { QStringLiteral("export"), m_present, QStringLiteral("MID-A"), day(3), QStringLiteral("Final") },
                         ShareEntry { QStringLiteral("export"), m_moved, QStringLiteral("MID-A"), day(2), QStringLiteral("Draft") },
                         ShareEntry { QStringLiteral("YouTube"), QStringLiteral("https://youtu.be/trip"), QStringLiteral("MID-A"), day(1), QStringLiteral("Online") } });
        // Cuts the volume's mount point off the front, as the library is created from a path
        // within its volume; what is left starts with /Edit.
        m_library = LibraryInstance::create(library.path().mid(m_dir.path().size()), m_volume);
        ASSERT_EQ(m_library->events().size(), 1u);
        m_event = m_library->events().front();
        m_project = m_event->projectList().projects().at(0);
        m_project->setMediaIdentifier(QStringLiteral("MID-A"));
        EventExports::updateExports(m_event, m_aliases);
        // All three, including the moved one: the records keep an export whose file is gone, and
        // it is ExportList::build that leaves it out when the list is made.
        ASSERT_EQ(m_project->exports().size(), 3);

        m_host.resize(900, 420);
        m_host.setStyleSheet(QStringLiteral("background: #2b2b2b;"));
        m_host.show();
        // Qt counts a child widget as visible only while its parents are shown, so the host has to
        // be up before a test asks isVisible().
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
        // There is no outline here, so the function that turns an outline index into a row is left
        // empty, and the tests call show() themselves.
        m_popup = new ExportsPopup(nullptr, &m_host, m_popups, {}, [this] { ++m_saves; }, m_aliases);
    }

    // The name may contain folders: "Archive/Trip draft.mov" lands in Exports/Archive. That lets a
    // moved file keep its file name without being put back at its old path.
    QString exportedFile(const QString& name)
    {
        const QString path = m_dir.filePath(QStringLiteral("Exports/") + name);
        FixtureFiles::writeFile(path, "movie");
        return path;
    }

    // The titles of the list as last shown, top to bottom, so one comparison covers content and
    // order.
    QStringList titles() const
    {
        QStringList titles;
        for (const ExportLine& line : m_popup->lines())
            titles.append(line.title());
        return titles;
    }

    // Declared first and so destroyed last: the library, the host and the popups are gone before
    // the files under them are removed.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    QString m_aliases;
    QString m_present;
    // Where the Draft export used to be. Its re-link file is named after this path, wherever the
    // file is found later.
    QString m_moved;
    std::shared_ptr<LibraryInstance> m_library;
    std::shared_ptr<EventInstance> m_event;
    std::shared_ptr<ProjectInstance> m_project;
    QWidget m_host;
    // Needs the host's address when it is constructed, so it has to stay below m_host.
    RowPopups m_popups { &m_host };
    ExportsPopup* m_popup = nullptr;
    // Goes up by one each time a popup given the counting callback asks for a save; the re-link
    // tests read it to tell a stored change from a refused one.
    int m_saves = 0;
    const QRect m_button { 300, 200, 16, 16 };
};

// Goes through the three ways of opening: a first time, again with the same row and Alt state, and
// with the Alt state changed. Only the change of state makes a new window.
TEST_F(ExportsPopupTest, ListsTheExportsAndTheMissingOnesWithAlt)
{
    m_popup->show(RowItem::of(m_project), m_button, false);
    ASSERT_TRUE(m_popup->window() && m_popup->window()->isVisible());
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("Final"), QStringLiteral("Online") }));
    ExportsPopupView* view = m_popup->view();
    // Two lines, so 9 + 2 * 19 = 47 pixels.
    EXPECT_EQ(view->table()->height(), ExportList::tableHeight(2));
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("pictos-quicklook")));
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("pictos-sendmail")));
    // One for each of the two lines: a file and a web export both have somewhere to go.
    EXPECT_EQ(view->findChildren<QToolButton*>(QStringLiteral("pictos-goto")).size(), 2);
    // The existing export's line goes through its re-link file to the file.
    EXPECT_EQ(m_popup->lines().at(0).filePath, m_present);
    EXPECT_TRUE(m_popup->lines().at(0).testPath.startsWith(m_aliases));
    test::saveScreenshot(m_popup->window(), QStringLiteral("project"));

    // Opened again the same way: the same list stays.
    PopupWindow* first = m_popup->window();
    m_popup->show(RowItem::of(m_project), m_button, false);
    EXPECT_EQ(m_popup->window(), first);

    // With Alt: rebuilt, the moved export shown as missing, ready to re-link.
    m_popup->show(RowItem::of(m_project), m_button, true);
    EXPECT_NE(m_popup->window(), first);
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("Final"), QStringLiteral("Draft"), QStringLiteral("Online") }));
    EXPECT_TRUE(m_popup->lines().at(1).missing());
    EXPECT_TRUE(m_popup->view()->findChild<QToolButton*>(QStringLiteral("pictos-relinkexport")));
    test::saveScreenshot(m_popup->window(), QStringLiteral("with_missing"));

    // The library's and the event's rows list the same exports.
    for (const RowItem& item : { RowItem::of(m_library), RowItem::of(m_event) }) {
        // The fixture has one project in one event, so all three rows lead to the same three
        // records.
        m_popup->show(item, m_button, true);
        EXPECT_EQ(titles(), QStringList({ QStringLiteral("Final"), QStringLiteral("Draft"), QStringLiteral("Online") }));
    }
}

// The preview button of an exported file makes it the previews and opens
// the preview panel on it.
TEST_F(ExportsPopupTest, ThePreviewButtonOpensThePreviewPanelOnTheFile)
{
    PreviewList previews;
    // The panel and the popup know nothing of each other and share just this list: the click fills
    // it, and the panel follows it.
    PreviewPanel panel(&previews);
    m_popup->setPreviews(&previews);
    m_popup->show(RowItem::of(m_project), m_button, false);
    ASSERT_EQ(m_popup->lines().at(0).filePath, m_present);
    auto* preview = m_popup->view()->findChild<QToolButton*>(QStringLiteral("pictos-quicklook"));
    ASSERT_TRUE(preview);
    // click() runs the connected slots before it returns, so the list and the panel can be checked
    // straight away.
    preview->click();
    EXPECT_EQ(previews.items(), QList<QUrl>({ platform::fileUrl(m_present) }));
    EXPECT_TRUE(previews.panelOpen());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.currentItem(), platform::fileUrl(m_present));
}

// The re-link button asks for the moved file in a dialog over the window.
TEST_F(ExportsPopupTest, TheReLinkButtonAsksForTheMovedFile)
{
    // Same file name as the missing export but in another folder; the link must lead here while
    // its own name still comes from the old path.
    const QString found = exportedFile(QStringLiteral("Archive/Trip draft.mov"));
    m_popup->show(RowItem::of(m_project), m_button, true);
    auto* relink = m_popup->view()->findChild<QToolButton*>(QStringLiteral("pictos-relinkexport"));
    ASSERT_TRUE(relink);
    relink->click();
    auto* dialog = m_host.findChild<QFileDialog*>(QStringLiteral("relinkExportDialog"));
    ASSERT_TRUE(dialog);
    // The button text and the filter are both taken from the missing file's name: "Trip draft.mov"
    // gives the label and *.mov.
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Re-link 'Trip draft.mov' to This File"));
    EXPECT_EQ(dialog->nameFilters(), QStringList({ QStringLiteral("*.mov") }));
    test::saveScreenshot(dialog);
    dialog->selectFile(found);
    // QFileDialog declares accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept(); // as the Open button does
    EXPECT_FALSE(m_popup->window());
    EXPECT_EQ(m_saves, 1);
    // canonicalFilePath() follows the link and is empty when it leads nowhere, so this proves both
    // the link and its target.
    EXPECT_EQ(QFileInfo(ExportAliases::aliasPathFor(m_moved, m_aliases)).canonicalFilePath(), found);
}

// A long list scrolls after 15 lines; a long title is cut at 500 pixels.
TEST_F(ExportsPopupTest, ALongListScrolls)
{
    QVariantList records;
    for (int i = 0; i < 20; ++i) {
        // The long title is 18 characters repeated 8 times, 144 in all, far wider than the 500
        // pixels a title may take.
        const QString title = i == 0 ? QStringLiteral("A very long title ").repeated(8) : QStringLiteral("Version %1").arg(i);
        // Each record needs a file of its own: records that share a file are merged into one line,
        // and missing files are not listed without Alt.
        records.append(QVariantMap { { QStringLiteral("type"), QStringLiteral("export") },
                                     { QStringLiteral("resultStr"), QVariantList { exportedFile(QStringLiteral("v%1.mov").arg(i)) } },
                                     { QStringLiteral("title"), title },
                                     { QStringLiteral("fullDate"), day(1 + i) } });
    }
    // Replaces the fixture's three records directly, without going through the shares on disk.
    m_project->setExports(records);
    m_popup->show(RowItem::of(m_project), m_button, false);
    ASSERT_EQ(m_popup->lines().size(), 20);
    // The height for 15 lines; the other five are reached through the scroll bar.
    EXPECT_EQ(m_popup->view()->table()->height(), 294);
    EXPECT_TRUE(m_popup->view()->table()->verticalScrollBar()->isVisible());
    EXPECT_GT(m_popup->view()->table()->verticalScrollBar()->maximum(), 0);
    // 900 is the width of the host, so the long title must not push the view beyond its window.
    EXPECT_LE(m_popup->view()->width(), 900);
    test::saveScreenshot(m_popup->window());
}

// The exports button of an outline row opens the list beside the button.
TEST_F(ExportsPopupTest, TheOutlinesExportsButtonOpensTheList)
{
    auto* outline = new LibraryOutlineView(&m_host);
    outline->setGeometry(20, 30, 600, 300);
    outline->show();
    // Returns the project for whatever index it is asked about, so the invalid QModelIndex emitted
    // below is enough to open the list.
    ExportsPopup popup(outline, &m_host, m_popups, [this](const QModelIndex&) { return RowItem::of(m_project); },
                       [] { }, m_aliases);
    const QRect button(100, 40, 16, 16);
    emit outline->exportsClicked(QModelIndex(), button);
    ASSERT_TRUE(popup.window() && popup.window()->isVisible());
    // The signal gives the button in viewport coordinates. Its centre there is (107, 47); mapping
    // to the host adds the outline's (20, 30) and any offset of the viewport inside the outline.
    EXPECT_EQ(popup.window()->point(), outline->viewport()->mapTo(&m_host, button.center()));
    // Opened without Alt, so the moved Draft is left out of the three.
    EXPECT_EQ(popup.lines().size(), 2);
}

// Takes away the one file that was still there. The view then opens with its table hidden and a
// message in its place, instead of not opening at all.
TEST_F(ExportsPopupTest, SaysSoWhenEveryExportIsMissing)
{
    QFile::remove(m_present);
    // Drops the web export, which has no file to be missing and would keep the list from becoming
    // empty.
    m_project->setExports({ m_project->exports().at(0), m_project->exports().at(1) }); // the two files
    m_popup->show(RowItem::of(m_project), m_button, false);
    ASSERT_TRUE(m_popup->view());
    EXPECT_TRUE(m_popup->lines().isEmpty());
    EXPECT_TRUE(m_popup->view()->table()->isHidden());
    EXPECT_TRUE(m_popup->view()->message()->text().startsWith(
        QStringLiteral("None of your exported media files are currently accessible.\nHold down")));
    test::saveScreenshot(m_popup->window());

    // An item without exports opens nothing.
    m_project->setExports({});
    // Asks with Alt, which would list missing files too, so an empty result means that there were
    // no records at all.
    m_popup->show(RowItem::of(m_project), m_button, true);
    EXPECT_EQ(m_popup->lines().size(), 0);
}

// Follows the Draft export at index 1 through a refused choice, a first re-link, a second one to
// another file, and a fresh reading of the shares.
TEST_F(ExportsPopupTest, ReLinkingAMovedExportFindsItFromThenOn)
{
    const QString found = exportedFile(QStringLiteral("Archive/Trip draft.mov"));
    m_popup->show(RowItem::of(m_project), m_button, true);
    ASSERT_EQ(m_popup->lines().size(), 3);
    const ExportLine missing = m_popup->lines().at(1);
    ASSERT_TRUE(missing.missing());
    // An export whose file was not found has no aliasURL, so its later presence shows that the
    // re-link was recorded.
    EXPECT_FALSE(missing.record.contains(QStringLiteral("aliasURL")));

    // A choice that cannot be stored changes nothing.
    EXPECT_FALSE(m_popup->relink(1, m_dir.filePath(QStringLiteral("nothing here.mov"))));
    EXPECT_EQ(m_saves, 0);
    EXPECT_FALSE(m_project->exports().at(1).toMap().contains(QStringLiteral("aliasURL")));

    ASSERT_TRUE(m_popup->relink(1, found));
    EXPECT_EQ(m_saves, 1);
    // Worked out from the original path alone, so it names the same link in all the re-links
    // below.
    const QString alias = ExportAliases::aliasPathFor(m_moved, m_aliases);
    EXPECT_EQ(QFileInfo(alias).canonicalFilePath(), found);
    // The record points to the link, not to the file behind it. A later re-link can therefore
    // change the link's target and leave the record as it is.
    EXPECT_EQ(m_project->exports().at(1).toMap().value(QStringLiteral("aliasURL")).toString(),
              QUrl::fromLocalFile(alias).toString());

    // The next opening shows it as there, even without Alt, with preview and reveal.
    m_popup->show(RowItem::of(m_project), m_button, false);
    // Showing it again has also made a fresh list, in which index 1 is still the Draft export, as
    // the next re-link expects.
    ASSERT_EQ(m_popup->lines().size(), 3);
    EXPECT_EQ(m_popup->lines().at(1).filePath, found);
    // One each for Final and Draft; the web export has no file to preview.
    EXPECT_EQ(m_popup->view()->findChildren<QToolButton*>(QStringLiteral("pictos-quicklook")).size(), 2);
    test::saveScreenshot(m_popup->window());

    // Pointed at another file through the same re-link file; no second save.
    const QString other = exportedFile(QStringLiteral("Other/Trip draft.mov"));
    ASSERT_TRUE(m_popup->relink(1, other));
    EXPECT_EQ(QFileInfo(alias).canonicalFilePath(), other);
    // The link already stood in the record, so turning it to another file left nothing new to
    // save.
    EXPECT_EQ(m_saves, 1);

    // The export folders read again: the re-link is kept.
    EventExports::updateExports(m_event, m_aliases);
    // Built from the project's records directly, so the result cannot come from a list the popup
    // still holds.
    const QList<ExportLine> again = ExportList::build(m_project->exports(), false);
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again.at(1).filePath, other);
}

// A moved export re-linked to a file in a folder whose name is not UTF-8
// links that very file, whether the choice comes as the file dialog shows it
// (with replacement marks) or with its bytes; marks that stand for two
// folders are refused.
TEST_F(ExportsPopupTest, ReLinkingToAFolderWhoseNameIsNotUtf8LinksThatFile)
{
    // Kept as bytes, since the two folder names below have to be created exactly as written.
    const QByteArray root = platform::pathBytes(m_dir.path());
    // The byte e9 on its own is not valid UTF-8, so shown as text this name ends in the
    // replacement mark.
    const QByteArray folder = root + "/Archiv \xe9";
    // These three bytes are the UTF-8 form of the replacement character U+FFFD. This folder is
    // really called what the other one merely looks like, so as text the two names are the same.
    const QByteArray twin = root + "/Archiv \xef\xbf\xbd";
    // Does its work in the destructor, so both folders are removed even when an ASSERT returns
    // early.
    struct RemoveTrees {
        QByteArrayList trees;
        ~RemoveTrees()
        {
            for (const QByteArray& tree : trees)
                platform::removeTree(platform::pathString(tree));
        }
    } cleanup { { folder, twin } };
    for (const QByteArray& made : { folder, twin }) {
        ASSERT_EQ(::mkdir(made.constData(), 0755), 0);
        const int fd = ::open((made + "/Trip draft.mov").constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Moves the twin out of the way, so that in the first case the marked name fits one folder
    // only.
    ASSERT_EQ(::rename(twin.constData(), (root + "/Twin").constData()), 0);
    const QString marked = m_dir.path() + QStringLiteral("/Archiv ") + QChar(QChar::ReplacementCharacter)
        + QStringLiteral("/Trip draft.mov");
    const QString alias = ExportAliases::aliasPathFor(m_moved, m_aliases);
    struct Case {
        QString chosen;
        bool twinThere;
        bool linked;
    };
    // The order matters, because a twin once put back stays. The marked name first fits one folder
    // and is linked, then fits two and is refused; the exact bytes name one folder even with the
    // twin there. The rename in the third case finds no "Twin" any more and changes nothing.
    const Case cases[] = {
        { marked, false, true },
        { marked, true, false },
        { platform::pathString(folder + "/Trip draft.mov"), true, true },
    };
    m_popup->show(RowItem::of(m_project), m_button, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::pathBytes(c.chosen).constData());
        if (c.twinThere)
            ::rename((root + "/Twin").constData(), twin.constData());
        ::unlink(platform::pathBytes(alias).constData());
        // The link of the case before has just been removed, so one found after this call was made
        // by it.
        const Status done = m_popup->relink(1, c.chosen);
        EXPECT_EQ(done.ok(), c.linked) << done.error().toStdString();
        if (c.linked) {
            // Compared as bytes: as text, the folder and its twin could look the same and hide a
            // link to the wrong one.
            EXPECT_EQ(platform::pathBytes(platform::canonicalPath(alias)), folder + "/Trip draft.mov");
            const QList<ExportLine> shown = ExportList::build(m_project->exports(), false);
            ASSERT_EQ(shown.size(), 3);
            EXPECT_EQ(platform::pathBytes(shown.at(1).filePath), folder + "/Trip draft.mov");
        } else {
            EXPECT_TRUE(done.error().contains(QStringLiteral("told apart")));
            EXPECT_FALSE(platform::entryExists(alias));
        }
    }
}

// A library from someone else whose moved export names a file of the user as
// its re-link file. Re-linked through the popup, the export gets Quillory's
// own re-link file; such a record handed to relink (as an older catalogue may
// still hold it) is refused with the reason, which the user is shown. The
// user's file stays a plain file with its content either way.
TEST_F(ExportsPopupTest, AReLinkNeverReplacesAFileOfTheUser)
{
    const QString thesis = m_dir.filePath(QStringLiteral("Documents/thesis.odt"));
    FixtureFiles::writeFile(thesis, "my thesis");
    // An ASSERT in a lambda leaves just the lambda, so the test goes on after a failure here. Both
    // checks are needed: a link put in the file's place and new content written into it are
    // different kinds of damage.
    const auto expectThesisUntouched = [&] {
        EXPECT_FALSE(QFileInfo(thesis).isSymLink());
        QFile file(thesis);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("my thesis"));
    };
    const QString hostileURL = QUrl::fromLocalFile(thesis).toString();
    const QString gone = m_dir.filePath(QStringLiteral("Exports/Lost cut.mov"));
    LibraryFixture fixture(m_dir.filePath(QStringLiteral("Elsewhere")), QStringLiteral("Given"));
    EventFixture event = fixture.addEvent(QStringLiteral("Day 1"));
    event.addProject(QStringLiteral("Cut A"));
    // The share brings its own aliasURL, which names the thesis, before the popup has ever seen
    // the export.
    event.addShare({ ShareEntry { QStringLiteral("export"), gone, QStringLiteral("MID-A"), day(1), QStringLiteral("Lost"),
                                  { { QStringLiteral("aliasURL"), hostileURL } } } });
    const auto library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    ASSERT_EQ(library->events().size(), 1u);
    const auto project = library->events().front()->projectList().projects().at(0);
    project->setMediaIdentifier(QStringLiteral("MID-A"));
    EventExports::updateExports(library->events().front(), m_aliases);
    const QString found = exportedFile(QStringLiteral("Archive/Lost cut.mov"));

    m_popup->show(RowItem::of(project), m_button, true);
    ASSERT_EQ(m_popup->lines().size(), 1);
    // A copy from before the re-link, so it still describes a missing export when it is reused
    // below.
    ExportLine line = m_popup->lines().at(0);
    ASSERT_TRUE(line.missing());
    const Status relinked = m_popup->relink(0, found);
    ASSERT_TRUE(relinked) << relinked.error().toStdString();
    // Reads the link's direct target, which shows that the new link was made at the path derived
    // from the lost file.
    EXPECT_EQ(QFileInfo(ExportAliases::aliasPathFor(gone, m_aliases)).symLinkTarget(), found);
    expectThesisUntouched();

    // Puts the foreign address into the copied record and hands it to ExportList directly, past
    // the popup and the reading of shares.
    line.record.insert(QStringLiteral("aliasURL"), hostileURL);
    const Status direct = ExportList::relink(line, found, m_aliases, RowItem::of(project));
    EXPECT_FALSE(direct);
    EXPECT_TRUE(direct.error().contains(thesis)) << direct.error().toStdString();
    expectThesisUntouched();

    // The same record once more, now through the popup; setting it directly keeps updateExports
    // from having a say in it.
    project->setExports({ line.record });
    m_popup->show(RowItem::of(project), m_button, false); // built again, for each Alt state
    m_popup->show(RowItem::of(project), m_button, true);
    ASSERT_EQ(m_popup->lines().size(), 1);
    EXPECT_FALSE(m_popup->relink(0, found));
    expectThesisUntouched();
    // A refused re-link leaves the record as it was, foreign address included.
    EXPECT_EQ(project->exports().at(0).toMap().value(QStringLiteral("aliasURL")).toString(), hostileURL);
    QMessageBox* box = nullptr;
    // Waits for the message, as it need not be on screen yet when relink() returns.
    ASSERT_TRUE(test::waitUntil([&] {
        box = m_host.findChild<QMessageBox*>();
        return box && box->isVisible();
    }));
    EXPECT_TRUE(box->text().contains(thesis));
    test::saveScreenshot(box);
    box->close();
}

// A plain file stands where the parent of the re-link folder would have to be, so the folder
// cannot be made whatever rights the test runs with.
TEST_F(ExportsPopupTest, AReLinkFileThatCannotBeWrittenIsReportedAndNotRecorded)
{
    FixtureFiles::writeFile(m_dir.filePath(QStringLiteral("blocked")), "a file where the folder should be");
    ExportsPopup blocked(nullptr, &m_host, m_popups, {}, [this] { ++m_saves; },
                         m_dir.filePath(QStringLiteral("blocked/ExportAliases")));
    blocked.show(RowItem::of(m_project), m_button, true);
    ASSERT_EQ(blocked.lines().size(), 3);
    // The chosen file exists, so the failure has to come from the re-link folder and not from the
    // choice.
    const Status done = blocked.relink(1, m_present);
    EXPECT_FALSE(done);
    EXPECT_FALSE(done.error().isEmpty());
    EXPECT_EQ(m_saves, 0);
    EXPECT_FALSE(m_project->exports().at(1).toMap().contains(QStringLiteral("aliasURL")));
}

} // namespace
} // namespace qy
