#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/catalogue.h"
#include "catalogue/display_pipeline.h"
#include "catalogue/final_cut_opener.h"
#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/clean_all_bar.h"
#include "ui/search_field.h"
#include "ui/segmented_control.h"
#include "volumes/volume_instance.h"
#include "window/outline_model.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"
#include "window/welcome_sheet.h"

#include "model/model_notifications.h"

#include "platform/operation_queue.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QDir>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolBar>
#include <QPushButton>
#include <QCheckBox>
#include "ui/library_outline_view.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class LibraryWindowTest : public test::WindowTest {
protected:
    // Where a disk that is not mounted would be: an empty folder, so that
    // paths below it belong to no mounted volume (and nothing scans "/").
    QString unmountedDisk() const
    {
        const QString folder = m_data.filePath(QStringLiteral("Unmounted"));
        QDir().mkpath(folder);
        return folder;
    }
};

// The window's one library, named so, once its row shows and its render
// files are measured beyond the bytes given: the row may show before its
// measure is queued. Null when it does not come.
std::shared_ptr<LibraryInstance> measuredLibrary(LibraryWindowController& window, const QString& name,
    uint64_t renderBeyond)
{
    if (!waitUntil([&] { return window.outlineModel()->rowCount() == 1 && !window.diskWorkInProgress(); }))
        return nullptr;
    const auto library = test::libraryNamed(window, name);
    if (!library || !waitUntil([&] { return library->size(GeneratedMediaKind::Render) > renderBeyond; }))
        return nullptr;
    return library;
}

QStringList topLevelNames(const OutlineModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data().toString();
    return names;
}

// The outline follows a catalogue that a real disk queue changes: libraries
// found, measured, rescanned and removed, the model checked throughout.
TEST_F(LibraryWindowTest, TheOutlineFollowsTheCatalogueAsDiskQueuesChangeIt)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    for (int i = 0; i < 3; ++i) {
        const QString folder = disk->filePath(QStringLiteral("Clients/Client %1").arg(i));
        QDir().mkpath(folder);
        LibraryFixture library(folder, QStringLiteral("Wedding %1").arg(i),
            QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B1%1").arg(i));
        auto event = library.addEvent(QStringLiteral("Ceremony"));
        event.addOptimizedMedia(QStringLiteral("A001.mov"), 400'000 * uint64_t(i + 1));
        event.addRenderFile(100'000);
        library.addEvent(QStringLiteral("Reception")).addProxyMedia(QStringLiteral("B001.mov"), 200'000);
    }

    auto window = makeWindow(disk->mountPoint());
    QAbstractItemModelTester tester(window->outlineModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(window->start({}));
    window->show();
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !window->diskWorkInProgress() && window->maxActiveLibrarySize() > 1'000'000; }));
    window->outlineView()->expandAll();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount(model.index(0, 0)) == 2; }));
    test::saveScreenshot(window.get());

    // A new library is found by a scan of its folder on the disk queue.
    LibraryFixture added(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Commercial"),
        QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B20"));
    added.addEvent(QStringLiteral("Day 1")).addOptimizedMedia(QStringLiteral("C001.mov"), 300'000);
    ASSERT_TRUE(m_catalogue->createOrReturnItemAtPath(added.path(), true));
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 4; }));
    EXPECT_TRUE(topLevelNames(model).contains(QStringLiteral("Commercial")));

    // A rescan that finds a new event brings the expanded library's children in step.
    const QModelIndex first = model.index(0, 0);
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(first));
    ASSERT_TRUE(library);
    test::EventFixture(library->fullPath() + QStringLiteral("/Speeches")).addRenderFile(10'000);
    library->updateEventsList();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount(model.indexOf(library.get())) == 3; }));

    // Removed from the catalogue: the row goes, the others keep their state.
    const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
    volume->removeRootItem(library);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }));
    EXPECT_FALSE(model.indexOf(library.get()).isValid());
    test::saveScreenshot(window.get(), QStringLiteral("after"));
}

// The sources list shows the stored catalogue's sources from the start of
// every launch, each with its free space, not only the first launch's.
TEST_F(LibraryWindowTest, TheSourcesListShowsTheStoredSourcesAfterARestart)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->mountPoint(), QStringLiteral("Harbour"),
        QStringLiteral("8B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B11"));
    library.addEvent(QStringLiteral("Lighthouse")).addRenderFile(100'000);
    const auto showsTheDisk = [](const SourcesModel& sources) {
        for (int row = 0; row < sources.rowCount(); ++row) {
            const SourceRowState* state = sources.rowState(row);
            if (state->name == QStringLiteral("Edit") && state->info.startsWith(QStringLiteral("Free: ")))
                return true;
        }
        return false;
    };

    for (const QString& launch : { QStringLiteral("first"), QStringLiteral("second") }) {
        auto window = makeWindow(disk->mountPoint());
        SourcesModel& sources = *window->sourcesPaneController()->sourcesList()->model();
        QAbstractItemModelTester tester(&sources, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(waitUntil([&] { return showsTheDisk(sources); })) << "at the " << launch.toStdString() << " launch";
        ASSERT_TRUE(waitUntil([&] { return window->outlineModel()->rowCount() == 1; }));
        EXPECT_EQ(sources.rowCount(), 1);
        test::saveScreenshot(window.get(), launch);
        ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
        m_catalogue->stopSearch();
    }
}

// Toolbar filters: restored with neither group empty, Alt-click isolates.
TEST_F(LibraryWindowTest, FilterButtonsRestoreAndIsolate)
{
    for (const QString& key : { Preferences::FilterOnline, Preferences::FilterOffline, Preferences::FilterMissing })
        m_defaults.set(key, false);
    m_defaults.set(Preferences::FilterCaches, false);
    auto window = makeWindow(QStringLiteral("/nowhere"));
    ASSERT_TRUE(window->start({}));
    using Button = DisplayFilters::Button;
    for (Button b : { Button::Online, Button::Offline, Button::Missing, Button::Libraries })
        EXPECT_TRUE(window->filterButton(b)->isChecked());
    EXPECT_FALSE(window->filterButton(Button::Caches)->isChecked());
    EXPECT_EQ(window->filterButton(Button::Online)->toolTip(), QStringLiteral("Show online items\n(Alt-click to isolate)"));

    window->filterButton(Button::Offline)->setChecked(false); // as a click toggles it
    window->displayButtonPressed(Button::Offline, true);
    EXPECT_FALSE(window->filterButton(Button::Online)->isChecked());
    EXPECT_TRUE(window->filterButton(Button::Offline)->isChecked());
    EXPECT_FALSE(window->filterButton(Button::Missing)->isChecked());
    window->filterButton(Button::Offline)->setChecked(false);
    window->displayButtonPressed(Button::Offline, true);
    EXPECT_TRUE(window->filterButton(Button::Online)->isChecked());
    EXPECT_TRUE(window->filterButton(Button::Missing)->isChecked());
    ASSERT_TRUE(waitUntil([&] { return m_defaults.boolValue(Preferences::FilterOnline); }));
    EXPECT_FALSE(m_defaults.boolValue(Preferences::FilterCaches));
    test::saveScreenshot(window.get());

    // No stored sort: by modification date, the header showing it; a click on a header sorts by it.
    OutlineHeaderView* header = window->outlineView()->outlineHeader();
    EXPECT_EQ(header->sortKey(), OutlineSortKey::Modified);
    EXPECT_FALSE(header->isAscending(OutlineSortKey::Modified));
    emit header->sortRequested(OutlineSortKey::Name, true);
    EXPECT_EQ(m_defaults.stringValue(Preferences::SortedHeader), QStringLiteral("displayName"));
    EXPECT_TRUE(m_defaults.boolValue(Preferences::SortedAscending));
}

// Bursts of changes cost one rebuild; a pending refresh takes on what later
// requests ask for, so an outline rebuild is never dropped.
TEST_F(LibraryWindowTest, RefreshRequestsCoalesceAndMergeWhatTheyAskFor)
{
    auto window = makeWindow(QStringLiteral("/nowhere"));
    window->setTimings({ 100, 100, 600000, 600000 });
    ASSERT_TRUE(window->start({}));
    int rebuilds = window->rebuildCount();
    EXPECT_EQ(rebuilds, 1); // the first, at once

    std::thread poster([] {
        for (int i = 0; i < 50; ++i)
            ModelNotifications::post(ModelNotifications::RootItemAdded, std::make_shared<LibraryInstance>());
    });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return window->rebuildCount() > rebuilds; }));
    QTest::qWait(300);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);

    rebuilds = window->rebuildCount();
    window->refreshViewForSource(true, false, false);
    window->refreshViewForSource(false, true, false);
    ASSERT_TRUE(waitUntil([&] { return window->rebuildCount() > rebuilds; }));
    QTest::qWait(300);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);

    // An immediate request does a pending one's work now.
    rebuilds = window->rebuildCount();
    window->refreshViewForSource(false, true, false);
    window->refreshViewForSource(true, false, true);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);
    QTest::qWait(300);
    EXPECT_EQ(window->rebuildCount(), rebuilds + 1);
}

// While a disk queue works the row count gives way to the activity
// indicator; once all are idle the count is back and the outline refreshed.
TEST_F(LibraryWindowTest, DiskWorkShowsTheIndicatorAndItsEndRefreshes)
{
    auto window = makeWindow(QStringLiteral("/nowhere"));
    window->setTimings({ 50, 50, 50, 600000 });
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(m_catalogue->createOrReturnItemAtPath(unmountedDisk() + QStringLiteral("/Edit/A.fcpbundle"), true));
    ASSERT_TRUE(waitUntil([&] { return !window->diskWorkInProgress() && window->libraryCountField()->isVisible(); }));
    const auto volume = m_catalogue->volumes().front();
    ASSERT_TRUE(volume->diskOpQueue());
    std::atomic<bool> release = false;
    volume->diskOpQueue()->addOperation([&](platform::Operation&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(waitUntil([&] { return window->diskWorkInProgress(); }));
    EXPECT_FALSE(window->libraryCountField()->isVisible());
    test::saveScreenshot(window.get());
    const int rebuilds = window->rebuildCount();
    // What the work changed (here a size, as a scan's) shows once it ends.
    ModelNotifications::post(ModelNotifications::RootItemUpdatedSizes, volume->rootItems().front());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !window->diskWorkInProgress() && window->rebuildCount() > rebuilds; }));
    EXPECT_TRUE(window->libraryCountField()->isVisible());
    EXPECT_EQ(window->libraryCountField()->text(), QStringLiteral("1 item"));
}

// The periodic refresh over a library that did not change rebuilds no
// row and saves nothing; once a file below the watches' reach has grown, it
// shows the new size, the
// outline is brought up to date and the catalogue saved.
TEST_F(LibraryWindowTest, AQuietMinuteRebuildsNothingAndSavesNothing)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the disk is a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Quiet"));
    ASSERT_TRUE(disk);
    LibraryFixture fixture(disk->mountPoint(), QStringLiteral("Harbour"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B32"));
    const QString frame = fixture.addEvent(QStringLiteral("Day 1")).addRenderFileInLayer(100'000);
    auto window = makeWindow(disk->mountPoint());
    m_catalogue->setSaveDelay(50, 50);
    ASSERT_TRUE(window->start({}));
    window->show();
    const auto library = measuredLibrary(*window, QStringLiteral("Harbour"), 100'000);
    ASSERT_TRUE(library);
    platform::OperationQueue* queue = library->volume()->diskOpQueue();
    // A refresh, until its look has run and the window has done what it asked for.
    const auto refresh = [&] {
        window->refresh();
        ASSERT_TRUE(waitUntil([&] { return queue->operationCount() == 0 && !window->diskWorkInProgress(); }));
        QTest::qWait(300); // the rebuild and save timers (50 ms) have run by then
        m_catalogue->waitForSaves();
    };
    refresh(); // the first compares everything
    const int rebuilds = window->rebuildCount();
    const int saves = m_catalogue->savesWritten();
    ASSERT_GT(saves, 0);
    const uint64_t render = library->size(GeneratedMediaKind::Render);
    for (int minute = 0; minute < 2; ++minute)
        refresh();
    EXPECT_EQ(window->rebuildCount(), rebuilds);
    EXPECT_EQ(m_catalogue->savesWritten(), saves);

    QFile file(frame);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() + 50'000));
    file.close();
    // The library's turn comes within the watched libraries' cadence.
    for (int turn = 0; turn < UnwatchedRota::WatchedCadence / UnwatchedRota::TurnInterval
         && library->size(GeneratedMediaKind::Render) == render; ++turn)
        refresh();
    EXPECT_TRUE(waitUntil([&] {
        return library->size(GeneratedMediaKind::Render) == render + 50'000 && window->rebuildCount() > rebuilds
            && m_catalogue->savesWritten() > saves;
    })) << library->size(GeneratedMediaKind::Render);
}

// The refresh every minute looks for what the watches do not report even
// while the disk queue is busy (here with a long read, as a burst of scans
// keeps it): a frame grown in place below the watches' reach shows all the
// same.
TEST_F(LibraryWindowTest, ThePeriodicRefreshFollowsSizesWhileTheDiskIsBusy)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the disk is a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Busy"));
    ASSERT_TRUE(disk);
    LibraryFixture fixture(disk->mountPoint(), QStringLiteral("Harbour"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B31"));
    const QString frame = fixture.addEvent(QStringLiteral("Day 1")).addRenderFileInLayer(100'000);
    auto window = makeWindow(disk->mountPoint());
    window->setTimings({ 50, 50, 100, 200 });
    ASSERT_TRUE(window->start({}));
    const auto library = measuredLibrary(*window, QStringLiteral("Harbour"), 100'000);
    ASSERT_TRUE(library);
    const uint64_t render = library->size(GeneratedMediaKind::Render);

    // Shared with the read, which may outlive a failed check of this test.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    platform::OperationQueue* queue = library->volume()->diskOpQueue();
    queue->addReadOperation([release](platform::Operation&) {
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QFile file(frame);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() + 50'000));
    file.close();
    EXPECT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) == render + 50'000; }))
        << library->size(GeneratedMediaKind::Render);
    *release = true;
    EXPECT_TRUE(waitUntil([&] { return queue->operationCount() == 0; }));
}

// Resetting the volume identities asks first and keeps the old catalogue aside.
TEST_F(LibraryWindowTest, ResettingTheVolumesAsksFirstAndKeepsTheOldCatalogueAside)
{
    const QString path = m_data.filePath(QStringLiteral("libraries.plist"));
    {
        auto catalogue = Catalogue::create(m_data.path());
        ASSERT_TRUE(catalogue->createOrReturnItemAtPath(unmountedDisk() + QStringLiteral("/Edit/A.fcpbundle"), true));
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    }
    int resets = 0;
    {
        auto window = makeWindow(QStringLiteral("/nowhere"));
        window->setResetConfirmation([] { return false; });
        window->setIdentityReset([&] { ++resets; });
        ASSERT_TRUE(window->start({ true, false }));
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(m_catalogue->volumes().size(), 1u); // declined: loaded as usual
        m_catalogue->stopSearch();
    }
    auto window = makeWindow(QStringLiteral("/nowhere"));
    window->setResetConfirmation([] { return true; });
    window->setIdentityReset([&] { ++resets; });
    ASSERT_TRUE(window->start({ true, true }));
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(window->disableLibraryVersionCheck());
    EXPECT_TRUE(m_catalogue->volumes().empty());
    EXPECT_FALSE(QFile::exists(path));
    const QStringList aside
        = QDir(m_data.path()).entryList({ QStringLiteral("libraries.plist.reset-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    auto kept = Catalogue::create(m_data.path());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(m_data.filePath(aside.front()), path));
    ASSERT_TRUE(kept->loadLibraries());
    EXPECT_EQ(kept->volumes().size(), 1u);
}

// A catalogue and backup that cannot be read never stop the start: they are
// kept aside, the window starts with an empty list, and a sheet on it says
// where the old list went; after it the start goes on (the welcome sheet).
TEST_F(LibraryWindowTest, AnUnreadableCatalogueIsKeptAsideAndToldInASheetOverAnEmptyWindow)
{
    for (const QString& name : { QStringLiteral("libraries.plist"), QStringLiteral("libraries.plist.backup") }) {
        QFile file(m_data.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a catalogue");
    }
    auto window = makeWindow(QStringLiteral("/nowhere"));
    ASSERT_TRUE(window->start({}));
    EXPECT_TRUE(m_catalogue->volumes().empty());
    const QStringList aside = QDir(m_data.path()).entryList({ QStringLiteral("libraries.plist*.unreadable-*") }, QDir::Files);
    EXPECT_EQ(aside.size(), 2);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool wentOn = false;
    window->showLoadFailureNoticeIfNeeded([&] { wentOn = true; });
    auto* box = test::visibleChild<QMessageBox>(*window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), Catalogue::LoadFailureMessage);
    for (const QString& name : aside)
        EXPECT_TRUE(box->informativeText().contains(name)) << box->informativeText().toStdString();
    EXPECT_FALSE(wentOn);
    test::saveScreenshot(box);
    box->buttons().front()->click();
    EXPECT_TRUE(waitUntil([&] { return wentOn; }));

    // A start that read its catalogue says nothing.
    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    m_catalogue->stopSearch();
    auto again = makeWindow(QStringLiteral("/nowhere"));
    ASSERT_TRUE(again->start({}));
    bool wentOnAtOnce = false;
    again->showLoadFailureNoticeIfNeeded([&] { wentOnAtOnce = true; });
    EXPECT_TRUE(wentOnAtOnce);
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*again));
}

// While a library's render files keep changing on its disk, the running
// window keeps the catalogue saved: each change measured asks for a save, and
// with a delay that the changes always outlast, the longest wait still writes
// the file again and again, each time with the sizes measured by then.
TEST_F(LibraryWindowTest, RenderFilesThatKeepChangingAreSavedWhileTheyChange)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Renders"), QStringLiteral("Renders"), 64);
    ASSERT_TRUE(disk);
    QDir().mkpath(disk->filePath(QStringLiteral("Edit")));
    LibraryFixture fixture(disk->filePath(QStringLiteral("Edit")), QStringLiteral("Busy"));
    test::EventFixture event = fixture.addEvent(QStringLiteral("Day 1"));
    event.addRenderFile(100'000);

    auto window = makeWindow(disk->mountPoint());
    m_catalogue->setSaveDelay(600000, 500);
    ASSERT_TRUE(window->start({}));
    std::shared_ptr<LibraryInstance> library;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& volume : m_catalogue->volumes()) {
                for (const auto& item : volume->rootItems()) {
                    if (auto found = std::dynamic_pointer_cast<LibraryInstance>(item))
                        library = found;
                }
            }
            return library && library->size(GeneratedMediaKind::Render) >= 100'000;
        }));

    const int before = m_catalogue->savesWritten();
    QElapsedTimer sinceChange;
    sinceChange.start();
    int changes = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (sinceChange.elapsed() >= 200) {
                event.addRenderFile(100'000); // a render finished, as Final Cut Pro writes them
                ++changes;
                sinceChange.restart();
            }
            return m_catalogue->savesWritten() >= before + 3;
        }))
        << m_catalogue->savesWritten() - before << " saves during " << changes << " changes";
    const uint64_t measured = library->size(GeneratedMediaKind::Render);
    EXPECT_GT(measured, 100'000u);
    m_catalogue->stopSearch();

    auto saved = Catalogue::create(m_data.path());
    ASSERT_TRUE(saved->loadLibraries());
    uint64_t savedRender = 0;
    for (const auto& volume : saved->volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (auto found = std::dynamic_pointer_cast<LibraryInstance>(item))
                savedRender = found->size(GeneratedMediaKind::Render);
        }
    }
    EXPECT_GT(savedRender, 100'000u) << "the saves hold the sizes measured while the changes went on";
}

// The debounced save is put off by each change, but never starves: with a
// delay no change stream here ever outlasts, only the longest wait saves.
TEST_F(LibraryWindowTest, ASteadyStreamOfChangesIsStillSaved)
{
    auto catalogue = Catalogue::create(m_data.path());
    catalogue->setSaveDelay(600000, 300);
    EXPECT_TRUE(waitUntil([&] {
        catalogue->saveLibraries();
        return catalogue->savesWritten() >= 2;
    }));
    EXPECT_TRUE(QFile::exists(catalogue->savedLibrariesLocation()));
}

} // namespace
} // namespace qy

namespace qy {
namespace {

// The outline's headers sort and remember the sort; the bar-mode buttons
// switch the bars and remember the mode; no item keeps a shared mark.
TEST_F(LibraryWindowTest, HeadersSortBarModesAndTheSharedColumn)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    const uint64_t sizes[] = { 900'000, 300'000 };
    for (int i = 0; i < 2; ++i) {
        LibraryFixture library(disk->mountPoint(), QStringLiteral("Library %1").arg(i),
            QStringLiteral("6B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B1%1").arg(i));
        auto day = library.addEvent(QStringLiteral("Day"));
        day.addOptimizedMedia(QStringLiteral("A.mov"), sizes[i]);
        day.addShare({}, 50'000);
    }
    m_defaults.set(Preferences::SortedHeader, DisplayPipeline::SortByName);
    m_defaults.set(Preferences::SortedAscending, true);
    auto window = makeWindow(disk->mountPoint());
    ASSERT_TRUE(window->start({}));
    window->show();
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2 && !window->diskWorkInProgress(); }));
    ASSERT_TRUE(waitUntil([&] { return window->maxActiveLibrarySize() >= 900'000; }));

    LibraryOutlineView* outline = window->outlineView();
    OutlineHeaderView* header = outline->outlineHeader();
    EXPECT_EQ(header->sortKey(), OutlineSortKey::Name); // the stored sort is shown
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->sortHeaderRect(OutlineSortKey::TotalSize).center());
    EXPECT_EQ(m_defaults.value(Preferences::SortedHeader).toString(), DisplayPipeline::SortBySize);
    EXPECT_TRUE(m_defaults.boolValue(Preferences::SortedAscending));
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    // The largest first, by the sizes measured now (not those of the last rebuild).
    EXPECT_EQ(topLevelNames(model), QStringList({ QStringLiteral("Library 0"), QStringLiteral("Library 1") }));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->sortHeaderRect(OutlineSortKey::TotalSize).center());
    EXPECT_FALSE(m_defaults.boolValue(Preferences::SortedAscending));
    EXPECT_EQ(topLevelNames(model), QStringList({ QStringLiteral("Library 1"), QStringLiteral("Library 0") }));

    SegmentedControl* modes = header->barModeControl();
    QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center().toPoint());
    EXPECT_TRUE(m_defaults.boolValue(Preferences::ProportionalBars));
    EXPECT_TRUE(outline->cellDelegate()->proportionalBars());
    QTest::qWait(200); // the bars move to their new length in 0.1 s
    test::saveScreenshot(window.get(), QStringLiteral("proportional"));
    // A change made elsewhere (a menu) shows in the outline too.
    Preferences(m_defaults).setProportionalBars(false);
    ASSERT_TRUE(waitUntil([&] { return !outline->cellDelegate()->proportionalBars(); }));
    EXPECT_FALSE(header->proportionalBars());

    // The shared kind has no column: a shared mark is cleared when the columns are laid out again.
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(model.index(0, 0)));
    ASSERT_TRUE(library);
    ASSERT_TRUE(waitUntil([&] { return library->canDelete(GeneratedMediaKind::Shared); }));
    library->setShouldDelete(GeneratedMediaKind::Shared, 1);
    ASSERT_TRUE(isChosen(library->shouldDelete(GeneratedMediaKind::Shared)));
    m_defaults.set(Preferences::ShowShared, !m_defaults.boolValue(Preferences::ShowShared));
    EXPECT_TRUE(waitUntil([&] { return !isChosen(library->shouldDelete(GeneratedMediaKind::Shared)); }));
}

// The search field narrows the outline as the user types.
TEST_F(LibraryWindowTest, TypingNarrowsTheOutlineAndClearingShowsEverythingAgain)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture harbour(disk->mountPoint(), QStringLiteral("Harbour"),
                                 QStringLiteral("7B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B11"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addRenderFile(100'000);
    LibraryFixture quiet(disk->mountPoint(), QStringLiteral("Quiet"),
                               QStringLiteral("7B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B12"));
    quiet.addEvent(QStringLiteral("Other")).addRenderFile(3'000'000);

    auto window = makeWindow(disk->mountPoint());
    ASSERT_TRUE(window->start({}));
    window->show();
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !window->diskWorkInProgress(); }));
    // The footer sums what the displayed rows could free, whatever narrows them.
    const QLabel* footer = window->cleanAllBar()->totalGainField();
    const auto footerSumsTheDisplayedRows = [&] {
        return footer->text() == DisplayPipeline::totalGainText(window->displayedItems());
    };
    // The indicator is polled: it may not have turned on yet, so the sizes are waited for.
    const QString bothLibraries = QStringLiteral("3.1 MB");
    ASSERT_TRUE(waitUntil([&] { return footerSumsTheDisplayedRows() && footer->text() == bothLibraries; }))
        << footer->text().toStdString();

    SearchField* field = window->searchField();
    ASSERT_TRUE(field);
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        EXPECT_TRUE(field->isScopeOn(SearchField::Scope(scope))) << "a first launch searches everywhere";
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("lighth"));
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1; }));
    EXPECT_EQ(topLevelNames(model), QStringList({ QStringLiteral("Harbour") }));
    EXPECT_TRUE(footerSumsTheDisplayedRows()) << footer->text().toStdString();
    EXPECT_NE(footer->text().toStdString(), bothLibraries.toStdString());
    window->filterButton(DisplayFilters::Button::Caches)->setChecked(false);
    window->filterButton(DisplayFilters::Button::ExternalMedia)->setChecked(false);
    test::saveScreenshot(window.get(), QStringLiteral("searching"));

    field->eventsButton()->click(); // event names no longer searched
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 0; }));
    EXPECT_FALSE(m_defaults.boolValue(Preferences::SearchEvents));

    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    EXPECT_EQ(footer->text().toStdString(), bothLibraries.toStdString());
    QStringList names = topLevelNames(model);
    names.sort();
    EXPECT_EQ(names, QStringList({ QStringLiteral("Harbour"), QStringLiteral("Quiet") }));

    // A row that stays in the list through a search shows its name found,
    // and not once the field is emptied.
    const auto harbourHighlighted = [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            const RowState* state = model.rowState(model.index(row, 0));
            if (state && state->name == QStringLiteral("Harbour"))
                return state->nameMatchesSearch;
        }
        return false;
    };
    QTest::keyClicks(field, QStringLiteral("harb"));
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1 && harbourHighlighted(); }));
    test::saveScreenshot(window.get(), QStringLiteral("name_found"));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return !harbourHighlighted(); }));
    test::saveScreenshot(window.get(), QStringLiteral("emptied"));
}

TEST_F(LibraryWindowTest, ToolbarShowsTheFilterImagesCentredWithTheSearchFieldAtTheRight)
{
    auto window = makeWindow(QStringLiteral("/nowhere"));
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    using Button = DisplayFilters::Button;
    for (Button button : { Button::Online, Button::Libraries, Button::ExternalMedia }) {
        QToolButton* filter = window->filterButton(button);
        EXPECT_FALSE(filter->icon().isNull());
        EXPECT_EQ(filter->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(filter->size(), QSize(38, 32));
    }
    QWidget* status = window->toolbar()->findChild<QWidget*>(QStringLiteral("StatusFilters"));
    QWidget* type = window->toolbar()->findChild<QWidget*>(QStringLiteral("ItemFilters"));
    ASSERT_TRUE(status && type);
    const int left = status->mapTo(window.get(), QPoint()).x();
    const int right = type->mapTo(window.get(), QPoint(type->width(), 0)).x();
    EXPECT_NEAR((left + right) / 2.0, window->width() / 2.0, 1.5);
    EXPECT_GT(window->searchField()->mapTo(window.get(), QPoint()).x(), right);
    test::saveScreenshot(window->toolbar(), QStringLiteral("all_on"));
    for (Button button : { Button::Offline, Button::Missing, Button::Caches })
        window->filterButton(button)->setChecked(false);
    test::saveScreenshot(window->toolbar(), QStringLiteral("some_off"));
}

TEST_F(LibraryWindowTest, TheWelcomeSheetComesUntilAgreedThenTypingGoesToTheSearchField)
{
    {
        auto window = makeWindow(QStringLiteral("/nowhere"));
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->showWelcomePanelIfNeeded();
        auto* sheet = window->findChild<WelcomeSheet*>();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        test::saveScreenshot(sheet);
        sheet->checkbox()->click();
        sheet->continueButton()->click();
        EXPECT_TRUE(Preferences(m_defaults).welcomeAgreed());
        window->activateWindow();
        EXPECT_TRUE(waitUntil([&] { return window->searchField()->hasFocus(); }));
    }
    m_catalogue->stopSearch();
    auto window = makeWindow(QStringLiteral("/nowhere"));
    ASSERT_TRUE(window->start({}));
    window->show();
    window->activateWindow();
    window->showWelcomePanelIfNeeded();
    EXPECT_FALSE(window->findChild<WelcomeSheet*>());
    EXPECT_TRUE(waitUntil([&] { return window->searchField()->hasFocus(); }));
}

// Final Cut Pro failing to start is told in a sheet on the window, which
// stays live behind it.
TEST_F(LibraryWindowTest, AFailedStartOfFinalCutProIsToldInASheet)
{
    auto window = makeWindow(QStringLiteral("/nowhere"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    emit window->finalCutOpener().openFailed(QStringLiteral("Final Cut Pro could not be started."));
    auto* alert = window->findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Final Cut Pro could not be started."));
    test::saveScreenshot(alert);
    alert->buttons().constFirst()->click();
    EXPECT_FALSE(alert->isVisible());
}

} // namespace
} // namespace qy
