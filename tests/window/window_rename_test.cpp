#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/library_renames.h"
#include "fixtures/event_fixture.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/frozen_disk.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/library_outline_view.h"
#include "ui/outline_roles.h"
#include "ui/text_fields.h"
#include "volumes/volume_instance.h"
#include "window/file_operations_controller.h"
#include "window/outline_model.h"
#include "window/sources_controller.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>


namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// A library on a real disk in the main window, renamed in its row.
class WindowRenameTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        if (!ScratchMount::available())
            GTEST_SKIP() << "renaming is tested on real mounts, which needs root";
        m_disk = ScratchMount::ext4(QStringLiteral("Edit"), QString(), 32);
        ASSERT_TRUE(m_disk);
        m_clients = m_disk->filePath(QStringLiteral("Clients"));
        LibraryFixture library(m_clients, QStringLiteral("Wedding"));
        auto event = library.addEvent(QStringLiteral("Ceremony"));
        test::FixtureFiles::writeFile(event.addOriginalMedia(QStringLiteral("A001.mov"), 0), QByteArray(300'000, 'a'));
        m_window = makeWindow(m_disk->mountPoint(), { 1200, 300 });
        ASSERT_TRUE(m_window->start({}));
        m_window->show();
        // The keys of the tests go to the focused row: the window must be the active one.
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        ASSERT_TRUE(waitUntil([&] {
            const auto library = libraryNamed(QStringLiteral("Wedding"));
            return library && library->onlineState() && library->totalSize() > 0;
        }));
    }

    LibraryOutlineView* outline() const { return m_window->outlineView(); }

    QModelIndex rowNamed(const QString& name) const { return test::rowNamed(*m_window, name); }

    std::shared_ptr<LibraryInstance> libraryNamed(const QString& name) const
    {
        return test::libraryNamed(*m_window, name);
    }

    QString bundle(const QString& name) const { return m_clients + QLatin1Char('/') + name + QStringLiteral(".fcpbundle"); }

    QStringList bundlesOnDisk() const
    {
        return QDir(m_clients).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The row selected as a user selects it.
    void select(const QString& name)
    {
        const QModelIndex index = rowNamed(name);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        outline()->setFocus();
        outline()->setCurrentIndex(index);
        outline()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    EditableTextField* editor() const
    {
        auto* field = outline()->findChild<EditableTextField*>(QStringLiteral("libraryNameEditor"));
        return field && field->isVisible() ? field : nullptr;
    }

    // Opens the selected row's editor with a key, types the name and presses Return.
    void renameWithKeys(const QString& typed, Qt::Key key = Qt::Key_F2)
    {
        QTest::keyClick(outline(), key);
        EditableTextField* field = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr; }));
        field->setText(typed); // as pasted, past the field's own limits
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::unique_ptr<ScratchMount> m_disk;
    QString m_clients;
    std::unique_ptr<LibraryWindowController> m_window;
};

// Return typed into the name editor is the editor's alone: the row's box the
// keyboard stood on before is not pressed with it, so a rename, taken or
// refused, never ticks or clears what is to be cleaned.
TEST_F(WindowRenameTest, ReturnInTheNameEditorPressesNoBoxOfTheRow)
{
    test::EventFixture(m_clients + QStringLiteral("/Wedding.fcpbundle/Ceremony"), false).addRenderFile(100'000);
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Wedding"))->size(GeneratedMediaKind::Render) > 0; }));
    select(QStringLiteral("Wedding"));
    QSignalSpy boxes(outline(), &LibraryOutlineView::checkboxClicked);
    ASSERT_TRUE(waitUntil([&] {
        outline()->goToBox(GeneratedMediaKind::Render);
        QTest::keyClick(outline(), Qt::Key_Space);
        return !boxes.isEmpty();
    })) << "the Render box was never there to tick";
    ASSERT_EQ(boxes.size(), 1);

    // A refused name first, then one taken: the rename leaves the row busy a while.
    for (const QString& typed : { QStringLiteral(".hidden"), QStringLiteral("Wedding Final") }) {
        SCOPED_TRACE(typed.toStdString());
        outline()->goToBox(GeneratedMediaKind::Render);
        renameWithKeys(typed);
        ASSERT_TRUE(waitUntil([&] { return !editor(); }));
        if (typed.startsWith(u'.')) {
            QMessageBox* alert = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*m_window)) != nullptr; }));
            alert->buttons().first()->click();
        }
        EXPECT_EQ(boxes.size(), 1) << "Return in the editor pressed the box too";
    }
    EXPECT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Wedding Final")) != nullptr; }));
}

// Return on the selected row opens its name editor: white text on the dark
// row, the name without its extension, a name screen readers read. The
// name typed renames the bundle on disk; the row, now under the new name,
// stays selected; its disk's events are followed at the new place and the
// catalogue read again holds the new path.
TEST_F(WindowRenameTest, ReturnOnTheRowRenamesTheBundle)
{
    select(QStringLiteral("Wedding"));
    QTest::keyClick(outline(), Qt::Key_Return);
    EditableTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr && field->hasFocus(); }));
    EXPECT_EQ(field->text(), QStringLiteral("Wedding"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("Wedding"));
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Library name"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Library name"));
    // It lies over the name, inside the row.
    const QRect row = outline()->visualRect(rowNamed(QStringLiteral("Wedding")));
    EXPECT_TRUE(row.contains(field->geometry().center()));

    QTest::keyClicks(field, QStringLiteral("Wedding Final"));
    test::saveScreenshot(m_window.get(), QStringLiteral("editor_open"));
    QTest::keyClick(field, Qt::Key_Return);

    const QString renamed = bundle(QStringLiteral("Wedding Final"));
    EXPECT_TRUE(waitUntil([&] { return !editor(); }));
    EXPECT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Wedding Final")) != nullptr; }));
    EXPECT_EQ(bundlesOnDisk(), QStringList { QStringLiteral("Wedding Final.fcpbundle") });
    EXPECT_TRUE(QFileInfo::exists(renamed + QStringLiteral("/Ceremony/Original Media/A001.mov")));
    const auto library = libraryNamed(QStringLiteral("Wedding Final"));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->fullPath(), renamed);
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*m_window));
    EXPECT_TRUE(waitUntil([&] {
        const QModelIndex index = rowNamed(QStringLiteral("Wedding Final"));
        return index.isValid() && outline()->selectionModel()->isRowSelected(index.row(), {})
            && outline()->selectionModel()->selectedRows().size() == 1;
    }));
    // The disk's events of the rename come in later: the library stays, once.
    QTest::qWait(1500);
    EXPECT_EQ(m_window->outlineModel()->rowCount(), 1);
    EXPECT_EQ(libraryNamed(QStringLiteral("Wedding Final")), library);
    const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
    ASSERT_TRUE(volume);
    EXPECT_TRUE(waitUntil([&] { return volume->watchedPaths().contains(renamed); }))
        << volume->watchedPaths().join(u' ').toStdString();
    const uint64_t before = library->totalSize();
    test::FixtureFiles::writeFile(renamed + QStringLiteral("/Ceremony/Original Media/A002.mov"), QByteArray(50'000, 'c'));
    EXPECT_TRUE(waitUntil([&] { return library->totalSize() >= before + 50'000; })) << library->totalSize();
    test::saveScreenshot(m_window.get(), QStringLiteral("renamed"));

    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    auto saved = Catalogue::create(m_data.path());
    ASSERT_TRUE(saved->loadLibraries());
    QStringList savedPaths;
    for (const auto& savedVolume : saved->volumes()) {
        for (const auto& item : savedVolume->rootItems()) {
            if (std::dynamic_pointer_cast<LibraryInstance>(item))
                savedPaths << item->fullPath();
        }
    }
    EXPECT_EQ(savedPaths, QStringList { renamed });
}

// A click on the name of the row already selected opens its editor once no
// double click followed; Escape closes it and nothing changes: the row's
// name, the bundle, no alert. F2 opens it too; a typed ".fcpbundle" is not
// doubled, and a name left as it was renames nothing.
TEST_F(WindowRenameTest, EscapeKeepsTheNameAndTheBundle)
{
    select(QStringLiteral("Wedding"));
    const QModelIndex index = rowNamed(QStringLiteral("Wedding"));
    const QRect name = outline()->cellDelegate()->nameRect(outline()->rowOption(index), index);
    ASSERT_FALSE(name.isEmpty());
    QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, name.center() + QPoint(-name.width() / 4, 0));
    EditableTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr && field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("Lost"));
    EXPECT_EQ(field->text(), QStringLiteral("Lost"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !editor(); }));
    QTest::qWait(300);
    EXPECT_EQ(rowNamed(QStringLiteral("Wedding")).data().toString(), QStringLiteral("Wedding"));
    EXPECT_EQ(bundlesOnDisk(), QStringList { QStringLiteral("Wedding.fcpbundle") });
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*m_window));
    EXPECT_TRUE(outline()->hasFocus()) << "the keyboard goes back to the outline";

    // A click on another part of the row, or a double click, opens no editor.
    QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(index).bottomLeft() + QPoint(60, -4));
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_FALSE(editor());

    // The name as it was, or with its extension typed: nothing is renamed.
    for (const QString& typed : { QStringLiteral("Wedding"), QStringLiteral("Wedding.fcpbundle") }) {
        select(QStringLiteral("Wedding"));
        renameWithKeys(typed);
        EXPECT_TRUE(waitUntil([&] { return !editor(); }));
        EXPECT_EQ(bundlesOnDisk(), QStringList { QStringLiteral("Wedding.fcpbundle") }) << typed.toStdString();
        EXPECT_FALSE(test::visibleChild<QMessageBox>(*m_window));
    }
    select(QStringLiteral("Wedding"));
    renameWithKeys(QStringLiteral("Wedding 2.fcpbundle"));
    EXPECT_TRUE(waitUntil([&] { return bundlesOnDisk() == QStringList { QStringLiteral("Wedding 2.fcpbundle") }; }))
        << bundlesOnDisk().join(u' ').toStdString();
}

// Each name or state the rename refuses is told in an alert over the window
// with its reason; the bundle and the row keep their name.
TEST_F(WindowRenameTest, EachRefusalIsToldAndChangesNothing)
{
    test::FixtureFiles::writeFile(bundle(QStringLiteral("Taken")), QByteArray("not a library"));
    const auto library = libraryNamed(QStringLiteral("Wedding"));
    ASSERT_TRUE(library);
    const QString wedding = bundle(QStringLiteral("Wedding"));
    struct Case {
        const char* label;
        QString typed;
        QString reason; // a part of the alert's text
        std::function<void()> before;
        std::function<void()> after;
    };
    const Case cases[] = {
        { "blank", QStringLiteral("   "), QStringLiteral("Please enter a name."), {}, {} },
        { "dot", QStringLiteral("."), QStringLiteral("Please enter a name."), {}, {} },
        { "dot dot", QStringLiteral(".."), QStringLiteral("Please enter a name."), {}, {} },
        { "only the extension", QStringLiteral(".fcpbundle"), QStringLiteral("Please enter a name."), {}, {} },
        { "slash", QStringLiteral("../Escape"), QStringLiteral("cannot contain \"/\""), {}, {} },
        { "nul", QStringLiteral("Wed") + QChar(0) + QStringLiteral("ding"), QStringLiteral("cannot contain"), {}, {} },
        { "too long", QString(250, QLatin1Char('x')), QStringLiteral("The name is too long."), {}, {} },
        { "hidden", QStringLiteral(".hidden"), QStringLiteral("A name cannot begin with \".\""), {}, {} },
        { "taken", QStringLiteral("Taken"), QStringLiteral("\"Taken.fcpbundle\" is already taken"), {}, {} },
        { "open in Final Cut Pro", QStringLiteral("Opened"), QStringLiteral("is open in Final Cut Pro"),
          [&] {
              LibraryFixture::lockBundle(wedding, QStringLiteral("lee"), QStringLiteral("edit-mac"));
          },
          [&] {
              LibraryFixture::unlockBundle(wedding);
              library->checkIfOpenInFCP();
          } },
        { "busy with a copy", QStringLiteral("Copied"), QStringLiteral("is being copied or moved"),
          [&] { library->setOperationInProgress(QStringLiteral("Duplication in progress...")); },
          [&] {
              library->setOperationInProgress({});
              // As the copy's end does: the row names the library alone again.
              m_window->outlineModel()->refresh(static_cast<const RootItem*>(library.get()));
          } },
        { "read-only disk", QStringLiteral("Frozen"), QStringLiteral("is on a read-only disk"),
          [&] {
              ASSERT_TRUE(m_disk->setReadOnly(true));
          },
          [&] {
              ASSERT_TRUE(m_disk->setReadOnly(false));
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.before)
            c.before();
        select(QStringLiteral("Wedding"));
        renameWithKeys(c.typed);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*m_window)) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("\"Wedding\" cannot be renamed"));
        EXPECT_TRUE(alert->informativeText().contains(c.reason)) << alert->informativeText().toStdString();
        test::saveScreenshot(alert, QStringLiteral("refused_%1").arg(QString::fromLatin1(c.label).replace(u' ', u'_')));
        if (std::string(c.label) == "taken")
            test::saveScreenshot(m_window.get(), QStringLiteral("after_refusal"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !test::visibleChild<QMessageBox>(*m_window) && !editor(); }));
        if (c.after)
            c.after();
        EXPECT_EQ(bundlesOnDisk(), (QStringList { QStringLiteral("Taken.fcpbundle"), QStringLiteral("Wedding.fcpbundle") }));
        EXPECT_EQ(library->fullPath(), wedding);
        EXPECT_TRUE(rowNamed(QStringLiteral("Wedding")).isValid());
    }
}

// A "/" typed or pasted in the name is kept for the rename to refuse with
// its reason, as every other refused name is, never dropped unseen (which
// would rename "a/b" to "ab").
TEST_F(WindowRenameTest, ASlashInTheNameIsRefusedWithTheReason)
{
    for (const QString& typed : { QStringLiteral("a/b"), QStringLiteral("/"), QStringLiteral("Wedding/Final"),
                                  QStringLiteral("../Escape"), QStringLiteral("Wedding:/") }) {
        SCOPED_TRACE(typed.toStdString());
        select(QStringLiteral("Wedding"));
        QTest::keyClick(outline(), Qt::Key_F2);
        EditableTextField* field = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr; }));
        QTest::keyClicks(field, typed);
        EXPECT_TRUE(field->text().contains(u'/')) << field->text().toStdString();
        QTest::keyClick(field, Qt::Key_Return);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*m_window)) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("\"Wedding\" cannot be renamed"));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("A name cannot contain \"/\"."));
        if (typed == QStringLiteral("a/b"))
            test::saveScreenshot(alert, QStringLiteral("refused_typed_slash"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !test::visibleChild<QMessageBox>(*m_window) && !editor(); }));
        EXPECT_EQ(bundlesOnDisk(), QStringList { QStringLiteral("Wedding.fcpbundle") });
        EXPECT_TRUE(rowNamed(QStringLiteral("Wedding")).isValid());
    }
}

// A name typed or pasted longer than a library's name can be is kept whole
// in the editor, and the rename refuses it with the reason and the limit,
// never renaming the library to a name cut without a word.
TEST_F(WindowRenameTest, ANameTooLongIsRefusedNotCut)
{
    const QString typed = QString(240, QLatin1Char('n')) + QStringLiteral(" - final");
    select(QStringLiteral("Wedding"));
    QTest::keyClick(outline(), Qt::Key_F2);
    EditableTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr && field->hasFocus(); }));
    QTest::keyClicks(field, typed);
    EXPECT_EQ(field->text(), typed);
    QTest::keyClick(field, Qt::Key_Return);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*m_window)) != nullptr; }));
    EXPECT_EQ(alert->text(), QStringLiteral("\"Wedding\" cannot be renamed"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("The name is too long. A library's name can take at most 245 bytes (a letter with an "
                             "accent takes two, some signs four); this one takes 248."));
    test::saveScreenshot(alert, QStringLiteral("refused_too_long_typed"));
    alert->buttons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return !test::visibleChild<QMessageBox>(*m_window) && !editor(); }));
    EXPECT_EQ(bundlesOnDisk(), QStringList { QStringLiteral("Wedding.fcpbundle") });
    EXPECT_TRUE(rowNamed(QStringLiteral("Wedding")).isValid());
}

// A disk that stops answering holds its rename, never the window: the
// event loop goes on turning, the row keeps its name and shows the rename
// under way, then that the disk is not answering. Once the disk answers,
// the rename is done: the row takes the new name and is selected, unless
// the user selected another row meanwhile.
TEST_F(WindowRenameTest, ADiskThatStopsAnsweringLeavesTheWindowLive)
{
    const LibraryFixture birthday(m_clients, QStringLiteral("Birthday"),
                                  QStringLiteral("0D5E2A61-7B1C-4E0F-8A3D-5C9B2E4F6A02"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(birthday.path()));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(QStringLiteral("Birthday")).isValid(); }));
    m_window->fileOperationsController()->renames().setPatience(200);
    select(QStringLiteral("Wedding"));
    QTest::keyClick(outline(), Qt::Key_F2);
    EditableTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = editor()) != nullptr && field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("Wedding Final"));

    test::FrozenDisk frozen(m_disk->mountPoint());
    ASSERT_TRUE(frozen.frozen());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !editor(); }));
    ASSERT_TRUE(waitUntil([&] { return test::FrozenDisk::waiting() > 0; })) << "the rename waits for the disk";
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    const auto progressText = [&] { return rowNamed(QStringLiteral("Wedding")).data(RowProgressTextRole).toString(); };
    EXPECT_TRUE(waitUntil([&] { return ticks >= 10 && progressText() == LibraryRenames::notAnsweringText(); }))
        << progressText().toStdString();
    EXPECT_GT(test::FrozenDisk::waiting(), 0);
    EXPECT_TRUE(rowNamed(QStringLiteral("Wedding")).isValid());
    EXPECT_FALSE(rowNamed(QStringLiteral("Wedding Final")).isValid());
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*m_window));
    test::saveScreenshot(m_window.get(), QStringLiteral("rename_disk_not_answering"));

    frozen.answerAgain();
    EXPECT_TRUE(waitUntil([&] {
        const QModelIndex index = rowNamed(QStringLiteral("Wedding Final"));
        return index.isValid() && !index.data(RowProgressRole).isValid()
            && outline()->selectionModel()->isRowSelected(index.row(), {});
    }));
    EXPECT_EQ(bundlesOnDisk(),
              (QStringList { QStringLiteral("Birthday.fcpbundle"), QStringLiteral("Wedding Final.fcpbundle") }));
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*m_window));
    test::saveScreenshot(m_window.get(), QStringLiteral("rename_disk_answered"));

    // Renamed while the user is elsewhere: the user's selection stays.
    test::FrozenDisk again(m_disk->mountPoint());
    ASSERT_TRUE(again.frozen());
    select(QStringLiteral("Wedding Final"));
    renameWithKeys(QStringLiteral("Wedding 2026"));
    ASSERT_TRUE(waitUntil([&] { return test::FrozenDisk::waiting() > 0; }));
    select(QStringLiteral("Birthday"));
    again.answerAgain();
    EXPECT_TRUE(waitUntil([&] {
        const QModelIndex index = rowNamed(QStringLiteral("Wedding 2026"));
        return index.isValid() && !index.data(RowProgressRole).isValid();
    }));
    const QModelIndexList selected = outline()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), QStringLiteral("Birthday"));
}

// Only a library's name can be edited: not its events' (nor a cache's).
TEST_F(WindowRenameTest, OnlyLibraryRowsAreEditable)
{
    const QModelIndex library = rowNamed(QStringLiteral("Wedding"));
    EXPECT_TRUE(m_window->outlineModel()->flags(library) & Qt::ItemIsEditable);
    outline()->expand(library);
    ASSERT_TRUE(waitUntil([&] { return m_window->outlineModel()->rowCount(library) == 1; }));
    const QModelIndex event = m_window->outlineModel()->index(0, 0, library);
    EXPECT_FALSE(m_window->outlineModel()->flags(event) & Qt::ItemIsEditable);
    EXPECT_FALSE(m_window->outlineModel()->setData(event, QStringLiteral("Party"), Qt::EditRole));
    outline()->setCurrentIndex(event);
    QTest::keyClick(outline(), Qt::Key_F2);
    QTest::qWait(100);
    EXPECT_FALSE(editor());
    EXPECT_TRUE(QFileInfo::exists(bundle(QStringLiteral("Wedding")) + QStringLiteral("/Ceremony")));
}

} // namespace
} // namespace qy
