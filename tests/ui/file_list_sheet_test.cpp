#include "ui/file_list_sheet.h"

#include "fixtures/fake_volume.h"
#include "fixtures/media_maker.h"
#include "model/external_file_reference.h"
#include "model/media_description.h"
#include "model/media_link_info.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "support/accessibility_events.h"
#include "support/desktop.h"
#include "support/event_loop.h"
#include "support/keyboard.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/preview_panel.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::ScratchMount;
using test::waitUntil;

bool writeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("media") == 5;
}

struct Expected {
    QString path;
    bool showInFinder, highlight, allowCopy, playable;
};

void expectRows(const std::vector<FileListSheetPath>& rows, const std::vector<Expected>& expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(rows[i].path, expected[i].path);
        EXPECT_EQ(rows[i].showInFinder, expected[i].showInFinder);
        EXPECT_EQ(rows[i].highlight, expected[i].highlight);
        EXPECT_EQ(rows[i].allowCopy, expected[i].allowCopy);
        EXPECT_EQ(rows[i].playable, expected[i].playable);
    }
}

// Files named by a link: those on disk can be copied and played, and shown
// when the link asks for it; matches are highlighted only while a search is on.
TEST(FileListSheetTest, FilesNamedByALinkAreCheckedOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("a.mov"))));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("b.mov"))));
    MediaLinkInfo link;
    link.folder = dir.path();
    link.filenames = { QStringLiteral("a.mov"), QStringLiteral("b.mov"), QStringLiteral("gone.mov") };
    link.matchesSearch = { QStringLiteral("b.mov"), QStringLiteral("gone.mov") };
    const QString a = dir.filePath(QStringLiteral("a.mov"));
    const QString b = dir.filePath(QStringLiteral("b.mov"));
    const QString gone = dir.filePath(QStringLiteral("gone.mov"));

    expectRows(FileListSheetPath::forLink(link, QString()), {
        { a, false, false, true, true },
        { b, false, false, true, true },
        { gone, false, false, false, false },
    });
    link.showInFinder = true;
    expectRows(FileListSheetPath::forLink(link, QStringLiteral("b")), {
        { a, true, false, true, true },
        { b, true, true, true, true },
        { gone, false, true, false, false },
    });

    // Full paths without a folder; a bare name inside a library is never on disk here.
    MediaLinkInfo full;
    full.showInFinder = true;
    full.filenames = { a, QStringLiteral("a.mov") };
    expectRows(FileListSheetPath::forLink(full, QString()), {
        { a, true, false, true, true },
        { QStringLiteral("a.mov"), false, false, false, false },
    });
}

// Files of references are shown and played only while their disk is online
// and they are not missing; they are never copied.
TEST(FileListSheetTest, FilesOfReferencesFollowTheirDisk)
{
    auto online = std::make_shared<FakeVolume>(QStringLiteral("/media/Archive"), QStringLiteral("Archive"));
    auto offline = std::make_shared<FakeVolume>(QStringLiteral("/media/Old"), QStringLiteral("Old"), false);
    MediaLinkInfo link;
    link.filenames = { QStringLiteral("ignored.mov") };
    const auto add = [&](const std::shared_ptr<FakeVolume>& volume, const QString& name, bool missing, bool match) {
        auto group = std::make_shared<PhysicalGroup>();
        group->setVolume(volume);
        group->setPathFromMountPoint(QStringLiteral("/Footage"));
        auto file = std::make_shared<PhysicalExternalFile>();
        file->setPathFromPhysicalGroup(QLatin1Char('/') + name);
        group->addPhysicalFile(file);
        file->setMissing(missing);
        auto reference = std::make_shared<ExternalFileReference>();
        reference->setPhysicalFile(file);
        reference->setMatchesSearch(match);
        link.refs.push_back(reference);
        return group;
    };
    const auto g1 = add(online, QStringLiteral("A.mov"), false, true);
    const auto g2 = add(online, QStringLiteral("B.mov"), true, false);
    const auto g3 = add(offline, QStringLiteral("C.mov"), false, false);

    const auto rows = FileListSheetPath::forLink(link, QString());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].path.endsWith(QStringLiteral("/Footage/A.mov"))) << rows[0].path.toStdString();
    EXPECT_TRUE(rows[0].highlight && rows[0].playable && rows[0].showInFinder && !rows[0].allowCopy);
    EXPECT_TRUE(!rows[1].highlight && !rows[1].playable && !rows[1].showInFinder && !rows[1].allowCopy);
    EXPECT_TRUE(!rows[2].playable && !rows[2].showInFinder && !rows[2].allowCopy);
}

class FileListSheetWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : { "Day 1/B002.mov", "Day 1/A001.mov", "Day 2/C003.mxf", "Day 2/A004.mov" }) {
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(writeFile(path));
        }
        m_window.resize(900, 560);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // The four files, the two A clips matching the search "A".
    MediaLinkInfo link() const
    {
        MediaLinkInfo link;
        link.title = QStringLiteral("External Media Files on \"Media\"");
        link.detail = QStringLiteral("\"Media\" is currently on-line.");
        link.showInFinder = true;
        link.folder = m_dir.path();
        link.filenames = { QStringLiteral("Day 1/B002.mov"), QStringLiteral("Day 2/C003.mxf"),
            QStringLiteral("Day 2/A004.mov"), QStringLiteral("Day 1/A001.mov") };
        link.matchesSearch = { QStringLiteral("Day 1/A001.mov"), QStringLiteral("Day 2/A004.mov") };
        return link;
    }

    QColor colourOfRow(FileListSheet* sheet, int row) const
    {
        QTableView* table = sheet->table();
        const QRect cell = table->visualRect(sheet->model()->index(row, FileListModel::PathColumn));
        return table->viewport()->grab().toImage().pixelColor(cell.right() - 4, cell.center().y());
    }

    QTemporaryDir m_dir;
    QWidget m_window;
};

// The sheet lists matches first, then by path, highlighted in yellow; a
// selected highlighted row is grey; the detail and show buttons are there.
TEST_F(FileListSheetWindowTest, ListsMatchesFirstAndHighlightsThem)
{
    FileListSheet* sheet = FileListSheet::display(&m_window, link(), QStringLiteral("A"));
    ASSERT_TRUE(sheet);
    QAbstractItemModelTester tester(sheet->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &m_window);
    EXPECT_EQ(sheet->title(), QStringLiteral("External Media Files on \"Media\""));
    EXPECT_TRUE(sheet->detailShown());
    EXPECT_FALSE(sheet->table()->isColumnHidden(FileListModel::ShowColumn));
    EXPECT_EQ(sheet->closeButton()->text(), QStringLiteral("Close"));

    QStringList order;
    for (int row = 0; row < sheet->model()->rowCount(); ++row)
        order << sheet->model()->row(row).path.mid(m_dir.path().size() + 1);
    EXPECT_EQ(order, QStringList({ QStringLiteral("Day 1/A001.mov"), QStringLiteral("Day 2/A004.mov"),
                         QStringLiteral("Day 1/B002.mov"), QStringLiteral("Day 2/C003.mxf") }));

    EXPECT_EQ(colourOfRow(sheet, 0), QColor(255, 234, 0));
    EXPECT_NE(colourOfRow(sheet, 2), QColor(255, 234, 0));
    qy::test::saveScreenshot(sheet);

    sheet->table()->selectRow(0);
    EXPECT_EQ(colourOfRow(sheet, 0), QColor(191, 191, 191));
    EXPECT_EQ(colourOfRow(sheet, 1), QColor(255, 234, 0));
    qy::test::saveScreenshot(sheet, QStringLiteral("selected"));

    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

// A closed sheet leaves nothing behind for screen readers: none of the
// objects a reader met in it (the cells of its list among them) is still
// there, showing or focused; the next list opens a sheet of its own.
TEST_F(FileListSheetWindowTest, AClosedSheetLeavesNothingForScreenReaders)
{
    QPointer<FileListSheet> sheet = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->table()->setFocus(Qt::TabFocusReason);
    sheet->table()->selectRow(0);
    QList<QAccessible::Id> ids;
    test::collectIds(QAccessible::queryAccessibleInterface(sheet), ids);
    const auto focusedCells = [&] {
        return std::count_if(ids.begin(), ids.end(), [](QAccessible::Id id) {
            QAccessibleInterface* node = QAccessible::accessibleInterface(id);
            return node && node->isValid() && node->role() == QAccessible::Cell && node->state().focused;
        });
    };
    ASSERT_EQ(focusedCells(), 1) << "a reader meets the cells";

    sheet->closeButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    test::expectNoneShowingOrFocused(ids);

    FileListSheet* next = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isVisible());
    EXPECT_EQ(m_window.findChildren<FileListSheet*>().size(), 1);
}

// Copy puts the selected paths, each followed by a line break, and their
// file URLs on the clipboard.
TEST_F(FileListSheetWindowTest, CopyPutsTheSelectedPathsOnTheClipboard)
{
    FileListSheet* sheet = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTableView* table = sheet->table();
    table->setFocus();
    table->selectionModel()->select(sheet->model()->index(3, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(sheet->model()->index(0, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keySequence(table, QKeySequence::Copy);

    const QString first = m_dir.filePath(QStringLiteral("Day 1/A001.mov"));
    const QString last = m_dir.filePath(QStringLiteral("Day 2/C003.mxf"));
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), first + QLatin1Char('\n') + last + QLatin1Char('\n'));
    EXPECT_EQ(copied->urls(), QList<QUrl>({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(last) }));
}

// Another list replaces the one shown in the same sheet; without a detail
// the text goes, and without showing the buttons go.
TEST_F(FileListSheetWindowTest, AnotherListReplacesTheOneShown)
{
    FileListSheet* sheet = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(sheet);
    MediaLinkInfo internal;
    internal.title = QStringLiteral("Legacy Media Files");
    internal.filenames = { QStringLiteral("Clip.m2t") };
    EXPECT_EQ(FileListSheet::display(&m_window, internal, QString()), sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->title(), QStringLiteral("Legacy Media Files"));
    EXPECT_FALSE(sheet->detailShown());
    EXPECT_TRUE(sheet->table()->isColumnHidden(FileListModel::ShowColumn));
    EXPECT_TRUE(sheet->table()->isColumnHidden(FileListModel::CopyColumn));
    EXPECT_EQ(sheet->model()->rowCount(), 1);
    qy::test::saveScreenshot(sheet);

    // A link without files opens nothing.
    EXPECT_EQ(FileListSheet::display(&m_window, MediaLinkInfo(), QString()), nullptr);
}

// Tab and Shift+Tab go from the list to the buttons and back, as in any
// dialog, and the list keeps its place; the arrows move in the list, and
// Return there presses Close, the default button.
TEST_F(FileListSheetWindowTest, TheKeyboardGoesFromTheListToTheButtonsAndBack)
{
    FileListSheet* sheet = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(test::activate(sheet));
    QTableView* table = sheet->table();
    table->setFocus(Qt::TabFocusReason);
    table->selectRow(0);
    test::press(sheet, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);

    ASSERT_TRUE(test::tabOnto(sheet, sheet->exportButton()));
    qy::test::saveScreenshot(sheet, QStringLiteral("export"));
    test::press(sheet, Qt::Key_Tab);
    EXPECT_EQ(sheet->focusWidget(), sheet->closeButton());
    qy::test::saveScreenshot(sheet, QStringLiteral("close"));
    test::press(sheet, Qt::Key_Tab);
    EXPECT_EQ(sheet->focusWidget(), table);
    for (QWidget* stop : std::initializer_list<QWidget*> { sheet->closeButton(), sheet->exportButton(), table }) {
        test::press(sheet, Qt::Key_Backtab);
        EXPECT_EQ(sheet->focusWidget(), stop) << stop->metaObject()->className();
    }
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_TRUE(table->selectionModel()->isRowSelected(1));

    test::press(sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
}

// The CSV fields of a file: its volume's name, the folder on that volume
// ("/" at its root, never "//"), the name and the extension; a bare name
// inside a library has no volume or folder.
TEST(FileListSheetTest, ExportFieldsNameTheVolumeAndTheFolderOnIt)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the volume of a file is tested on a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Media"), QStringLiteral("Media"));
    ASSERT_TRUE(disk);
    ASSERT_TRUE(QDir().mkpath(disk->filePath(QStringLiteral("Clips/A"))));
    for (const char* name : { "Clips/A/shot.mov", "shot.mov", "Clips/take.tar.gz", "Clips/README" })
        ASSERT_TRUE(writeFile(disk->filePath(QString::fromLatin1(name))));
    const struct {
        QString path;
        QStringList fields;
    } cases[] = {
        { disk->filePath(QStringLiteral("Clips/A/shot.mov")),
            { QStringLiteral("Media"), QStringLiteral("/Clips/A/"), QStringLiteral("shot"), QStringLiteral("mov") } },
        { disk->filePath(QStringLiteral("shot.mov")),
            { QStringLiteral("Media"), QStringLiteral("/"), QStringLiteral("shot"), QStringLiteral("mov") } },
        { disk->filePath(QStringLiteral("Clips/take.tar.gz")),
            { QStringLiteral("Media"), QStringLiteral("/Clips/"), QStringLiteral("take.tar"), QStringLiteral("gz") } },
        { disk->filePath(QStringLiteral("Clips/README")),
            { QStringLiteral("Media"), QStringLiteral("/Clips/"), QStringLiteral("README"), QString() } },
        { QStringLiteral("Clip.m2t"), { QString(), QString(), QStringLiteral("Clip"), QStringLiteral("m2t") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FileListSheetPath::exportFields(c.path), c.fields);
    }
}

// Export To CSV writes every row in display order, not only the selection;
// a file that cannot be written is reported over the window.
TEST_F(FileListSheetWindowTest, ExportWritesTheWholeListAndReportsAFailure)
{
    FileListSheet* sheet = FileListSheet::display(&m_window, link(), QStringLiteral("A"));
    ASSERT_TRUE(sheet);
    sheet->table()->selectRow(2);
    const QString csv = m_dir.filePath(QStringLiteral("list.csv"));
    sheet->exportTo(csv);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(csv).size() > 0; }));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Volume,Folder,Filename,Extension"));
    const QString day1 = m_dir.path() + QStringLiteral("/Day 1/,");
    EXPECT_TRUE(lines[1].endsWith(day1 + QStringLiteral("A001,mov"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].endsWith(day1 + QStringLiteral("B002,mov"))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("/Day 2/,C003,mxf"))) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].isEmpty());

    sheet->exportTo(m_dir.filePath(QStringLiteral("no such folder/list.csv")));
    ASSERT_TRUE(waitUntil([&] { return m_window.findChild<QMessageBox*>() != nullptr; }));
    auto* box = m_window.findChild<QMessageBox*>();
    EXPECT_EQ(box->text(), QStringLiteral("The list could not be exported"));
    EXPECT_FALSE(box->informativeText().isEmpty());
    qy::test::saveScreenshot(box);
    box->close();

    // The button closes the sheet and asks for the file over the window.
    sheet = FileListSheet::display(&m_window, link(), QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->exportButton()->text(), QStringLiteral("Export To CSV"));
    sheet->exportButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    auto* chooser = m_window.findChild<QFileDialog*>();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
    // With a name to keep.
    EXPECT_EQ(QFileInfo(chooser->selectedFiles().value(0)).fileName(), QStringLiteral("Media Files.csv"));
    chooser->reject();
}

// The space bar opens the preview panel on the selected files that can be
// played (a file that is gone is left out), and closes it; with nothing to
// preview it opens nothing. The panel, a window of its own, takes the keys
// while the sheet is over the window, and follows the selection while open.
TEST_F(FileListSheetWindowTest, SpaceOpensThePreviewPanelOnTheSelectedPlayableFiles)
{
    MediaLinkInfo files = link();
    files.filenames << QStringLiteral("Day 3/gone.mov");
    FileListSheet* sheet = FileListSheet::display(&m_window, files, QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    PreviewList previews;
    PreviewPanel panel(&previews);
    sheet->setPreviews(&previews);
    QTableView* table = sheet->table();
    table->setFocus();
    table->selectRow(4);
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(previews.panelOpen());
    EXPECT_FALSE(panel.isVisible());

    table->selectAll();
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(previews.panelOpen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QStringList names;
    for (const QUrl& url : previews.items())
        names << url.toLocalFile().mid(m_dir.path().size() + 1);
    EXPECT_EQ(names, QStringList({ QStringLiteral("Day 1/A001.mov"), QStringLiteral("Day 1/B002.mov"),
                         QStringLiteral("Day 2/A004.mov"), QStringLiteral("Day 2/C003.mxf") }));
    EXPECT_EQ(panel.currentItem(), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Day 1/A001.mov"))));
    EXPECT_EQ(panel.counterLabel()->text(), QStringLiteral("1 of 4"));

    table->selectRow(3);
    EXPECT_EQ(panel.currentItem(), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Day 2/C003.mxf"))));
    EXPECT_EQ(panel.counterLabel()->text(), QString());
    ASSERT_TRUE(waitUntil([&] { return panel.showing() == PreviewPanel::Showing::File; }));
    qy::test::saveScreenshot(&panel);

    // The sheet over the window blocks the window, not the panel.
    ASSERT_TRUE(panel.windowHandle());
    QTest::keyClick(panel.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(previews.panelOpen());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(panel.isVisible());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(panel.isVisible());
}

// The button of a row shows its file: here, with no file manager on the
// session bus, by opening its folder. A file that is gone has no button.
TEST_F(FileListSheetWindowTest, TheButtonOfARowShowsItsFile)
{
    MediaLinkInfo files = link();
    files.filenames << QStringLiteral("Day 3/gone.mov");
    FileListSheet* sheet = FileListSheet::display(&m_window, files, QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    test::FakeOpener opener;
    QTableView* table = sheet->table();
    const auto click = [&](int row) {
        const QRect cell = table->visualRect(sheet->model()->index(row, FileListModel::ShowColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    ASSERT_EQ(sheet->model()->row(4).path, m_dir.filePath(QStringLiteral("Day 3/gone.mov")));
    qy::test::saveScreenshot(sheet);
    click(4);
    QTest::qWait(50);
    EXPECT_TRUE(opener.opened().isEmpty());
    click(1);
    ASSERT_TRUE(waitUntil([&] { return !opener.opened().isEmpty(); }));
    EXPECT_EQ(opener.opened().front(), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Day 2"))).toEncoded());
}

// The selected files that can be played become the previews, in the
// sheet's order, and stay after the sheet closes. A row's preview button
// makes it the selection and opens the preview panel on it; its copy button
// closes the sheet and asks for the copy. A file that is gone has neither
// button.
TEST_F(FileListSheetWindowTest, TheRowsGiveThePreviewsAndTheirButtonsPreviewAndCopy)
{
    MediaLinkInfo files = link();
    files.allowCopy = true;
    files.filenames << QStringLiteral("Day 3/gone.mov");
    FileListSheet* sheet = FileListSheet::display(&m_window, files, QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    PreviewList previews;
    sheet->setPreviews(&previews);
    QTableView* table = sheet->table();
    for (int column : { FileListModel::PreviewColumn, FileListModel::CopyColumn, FileListModel::ShowColumn })
        EXPECT_FALSE(table->isColumnHidden(column)) << column;
    const auto path = [&](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
    const auto click = [&](int row, int column) {
        const QRect cell = table->visualRect(sheet->model()->index(row, column));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    ASSERT_EQ(sheet->model()->row(4).path, path("Day 3/gone.mov"));
    qy::test::saveScreenshot(sheet);

    table->setFocus();
    for (int row : { 4, 2, 0 })
        table->selectionModel()->select(sheet->model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(previews.items(),
        QList<QUrl>({ QUrl::fromLocalFile(path("Day 1/A001.mov")), QUrl::fromLocalFile(path("Day 2/A004.mov")) }));

    click(4, FileListModel::PreviewColumn);
    click(4, FileListModel::CopyColumn);
    EXPECT_FALSE(previews.panelOpen());
    EXPECT_TRUE(sheet->isVisible());
    click(3, FileListModel::PreviewColumn);
    EXPECT_TRUE(previews.panelOpen());
    EXPECT_EQ(previews.items(), QList<QUrl>({ QUrl::fromLocalFile(path("Day 2/C003.mxf")) }));
    // With the panel open, another row's button keeps it open on that row.
    click(2, FileListModel::PreviewColumn);
    EXPECT_TRUE(previews.panelOpen());
    EXPECT_EQ(previews.items(), QList<QUrl>({ QUrl::fromLocalFile(path("Day 2/A004.mov")) }));

    QSignalSpy copies(sheet, &FileListSheet::copyMediaRequested);
    click(1, FileListModel::CopyColumn);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.front().front().toString(), path("Day 1/B002.mov"));
    // The click selected its row: the previews it gave outlive the sheet.
    EXPECT_EQ(previews.items(), QList<QUrl>({ QUrl::fromLocalFile(path("Day 1/B002.mov")) }));
}

// One selected file that can be played is described below the list as
// libavformat reads it; a file it cannot read, or several files, are not.
TEST_F(FileListSheetWindowTest, OneSelectedMediaFileIsDescribed)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("Day 4"))));
    test::MediaMaker maker(m_dir.filePath(QStringLiteral("Day 4")));
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make a movie";
    maker.movie(QStringLiteral("clip.mov"), { QStringLiteral("mjpeg") });
    MediaLinkInfo files = link();
    files.filenames << QStringLiteral("Day 4/clip.mov");
    FileListSheet* sheet = FileListSheet::display(&m_window, files, QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_EQ(sheet->model()->row(4).path, m_dir.filePath(QStringLiteral("Day 4/clip.mov")));
    QTableView* table = sheet->table();

    table->selectRow(4);
    ASSERT_TRUE(waitUntil([&] { return !sheet->mediaInfo()->text().isEmpty(); }));
    EXPECT_EQ(sheet->mediaInfo()->text(), QStringLiteral("QuickTime / MOV \u00b7 0:01 \u00b7 Video: mjpeg, 32\u00d732, 2 fps"));
    qy::test::saveScreenshot(sheet);

    // Another file, or two files, clear it.
    table->selectRow(0);
    EXPECT_TRUE(sheet->mediaInfo()->text().isEmpty());
    table->selectRow(4);
    table->selectionModel()->select(sheet->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(sheet->mediaInfo()->text().isEmpty());
    EXPECT_EQ(describeMediaFile(m_dir.filePath(QStringLiteral("Day 1/A001.mov"))), QString());
}

} // namespace
} // namespace qy

