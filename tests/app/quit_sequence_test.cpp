// Quitting while a library is being copied or cleaned: the copy is cancelled
// and the clean stopped, and both are waited for, so that neither the copy
// nor its unfinished files stay behind, before the catalogue is saved; a disk
// that does not answer leaves the user the choice to quit anyway.

#include "app/app_menus.h"
#include "app/quit_sequence.h"
#include "catalogue/library_file_operations.h"
#include "cleaning/cleaner.h"
#include "cleaning/cleaning_sheet.h"
#include "fixtures/library_fixture.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "support/unanswering_mount.h"
#include "support/write_lease.h"
#include "volumes/volume_instance.h"
#include "window/cleaning_controller.h"
#include "window/cleaning_marks.h"
#include "window/sources_controller.h"
#include "window/window_test.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qy {
namespace {

class QuitSequenceTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (!test::ScratchMount::available())
            GTEST_SKIP() << "the copy is made on a real mount, which needs root";
        m_disk = test::ScratchMount::tmpfs(QStringLiteral("Edit"));
        ASSERT_TRUE(m_disk);
        test::LibraryFixture fixture(m_disk->mountPoint(), QStringLiteral("Wedding"));
        test::EventFixture event = fixture.addEvent(QStringLiteral("Ceremony"));
        event.addOptimizedMedia(QStringLiteral("A001.mov"), 300'000);
        for (const char* clip : { "A001.mov", "A002.mov", "A003.mov" })
            m_proxies << event.addProxyMedia(QString::fromLatin1(clip), 100'000);
        m_notes = fixture.path() + QStringLiteral("/Transfer Notes.txt");
        QFile notes(m_notes);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("Card 1 and 2 copied.\n");
        notes.close();
        QDir().mkpath(m_disk->filePath(QStringLiteral("Copies")));

        window = makeWindow(QStringLiteral("/nowhere"));
        // The fixtures are written by a Final Cut Pro whose libraries a clean refuses unless told not to check.
        ASSERT_TRUE(window->start({ .disableLibraryVersionCheck = true }));
        menus = new AppMenus(*window, m_updater);
        menus->quitSequence()->setLimit(100);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(window->sourcesController()->addPaths({ fixture.path() }), 1);
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& item : volume->rootItems())
                library = std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        ASSERT_TRUE(library);
        m_originalFiles = filesUnder(fixture.path());
    }

    // Starts a copy of the library that cannot end while the lease is held.
    void startStuckCopy(WriteLease& lease)
    {
        ASSERT_TRUE(lease.held()) << "no lease on " << m_notes.toStdString();
        ASSERT_TRUE(window->fileOperations().duplicateLibrary(library, copyPath()));
        ASSERT_EQ(window->fileOperations().runningCount(), 1);
        ASSERT_TRUE(test::waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the file";
    }

    // Starts a clean deleting the library's proxy media, whose disk stops
    // answering at the last proxy file: the clean waits there.
    Cleaner* startStuckClean(std::unique_ptr<test::UnansweringMount>& disk)
    {
        EXPECT_TRUE(test::waitUntil([&] { return library->size(GeneratedMediaKind::Proxy) > 0; }))
            << "the library was never measured";
        const CleaningMarks::Object item = std::static_pointer_cast<RootItem>(library);
        CleaningMarks::mark(item, GeneratedMediaKind::Proxy, 1);
        window->cleaningController()->cleanItem(item);
        Cleaner* clean = window->cleaningController()->cleanUnderWay();
        if (!clean)
            return nullptr;
        disk = std::make_unique<test::UnansweringMount>(m_proxies.last());
        EXPECT_TRUE(disk->mounted());
        // The window notices the new mount, and waits on it to describe it:
        // the count of threads held by the disk is read once that has settled,
        // however long a loaded machine takes to get there.
        int before = -1;
        QElapsedTimer unchanged;
        EXPECT_TRUE(test::waitUntil([&] {
            const int now = test::UnansweringMount::waiting(::getpid());
            if (now != before) {
                before = now;
                unchanged.restart();
            }
            return now > 0 && unchanged.elapsed() > 1000;
        })) << "the window never waited on the new disk";
        clean->deletePressed();
        EXPECT_TRUE(test::waitUntil([&] { return test::UnansweringMount::waiting(::getpid()) > before; }))
            << "the clean never reached the file";
        return clean;
    }

    QByteArray catalogueFileContents() const
    {
        QFile file(m_catalogue->savedLibrariesLocation());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString copyPath() const { return m_disk->filePath(QStringLiteral("Copies/Wedding copy.fcpbundle")); }
    QStringList leftInCopies() const
    {
        return QDir(m_disk->filePath(QStringLiteral("Copies"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    static int filesUnder(const QString& folder)
    {
        int count = 0;
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        return count;
    }
    QStringList savedLibraries() const
    {
        auto saved = Catalogue::create(m_data.path());
        QStringList names;
        if (!saved->loadLibraries())
            return { "(not loaded)" };
        for (const auto& volume : saved->volumes()) {
            for (const auto& item : volume->rootItems())
                names << QFileInfo(item->fullPath().isEmpty() ? item->pathFromMountPoint() : item->fullPath()).fileName();
        }
        return names;
    }

    std::unique_ptr<test::ScratchMount> m_disk;
    QString m_notes;
    QStringList m_proxies;
    int m_originalFiles = 0;
    platform::Updater m_updater;
    std::unique_ptr<LibraryWindowController> window;
    AppMenus* menus = nullptr;
    std::shared_ptr<LibraryInstance> library;
};

TEST_F(QuitSequenceTest, QuitWaitsForTheCancelledCopyBeforeTheCatalogueIsSaved)
{
    QuitSequence* quit = menus->quitSequence();
    QSignalSpy ready(quit, &QuitSequence::readyToQuit);
    WriteLease lease(m_notes);
    startStuckCopy(lease);

    window->resize(1300, 640);
    menus->quitAction()->trigger();
    ASSERT_TRUE(quit->sheet());
    EXPECT_TRUE(quit->sheet()->isVisible());
    test::saveScreenshot(quit->sheet(), QStringLiteral("stopping"));
    // Past the limit the user may quit without waiting; until then, and after, it waits.
    ASSERT_TRUE(test::waitUntil([&] { return quit->sheet()->quitAnywayButton()->isVisible(); }));
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_TRUE(quit->sheet()->description().contains(QStringLiteral(".copy")));
    test::saveScreenshot(quit->sheet(), QStringLiteral("past-the-limit"));

    // The disk answers again: the copy sees it was cancelled and removes what it wrote.
    lease.release();
    ASSERT_TRUE(test::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_EQ(ready.size(), 1);
    EXPECT_FALSE(quit->forced());
    EXPECT_EQ(window->fileOperations().runningCount(), 0);
    EXPECT_FALSE(quit->sheet() && quit->sheet()->isVisible());
    EXPECT_EQ(leftInCopies(), QStringList()) << "no copy, finished or not, is left";
    EXPECT_EQ(filesUnder(library->fullPath()), m_originalFiles);

    QuitSequence::shutDown(*m_catalogue);
    EXPECT_EQ(savedLibraries(), QStringList { "Wedding.fcpbundle" });

    // The next launch puts the window back where it was.
    LibraryWindowController next(m_catalogue, Preferences(m_defaults));
    ASSERT_TRUE(QuitSequence::restoreFrame(next));
    EXPECT_EQ(next.size(), QSize(1300, 640));
}

TEST_F(QuitSequenceTest, ShutDownWaitsForTheDiskWorkItCancelled)
{
    // A scan reading the library's disk holds its volume: nothing else waits
    // for it, and ending the process under it frees what it reads.
    struct Scan {
        std::atomic<bool> started { false };
        std::atomic<bool> ended { false };
    };
    const auto scan = std::make_shared<Scan>();
    const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
    ASSERT_TRUE(volume && volume->diskOpQueue());
    volume->diskOpQueue()->addOperation([scan, volume](platform::Operation& operation) {
        scan->started = true;
        while (!operation.isCancelled())
            std::this_thread::yield();
        // What was under way when the cancel came still takes its time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        scan->ended = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return scan->started.load(); }));

    EXPECT_TRUE(QuitSequence::shutDown(*m_catalogue));
    EXPECT_TRUE(scan->ended);
    EXPECT_EQ(savedLibraries(), QStringList { "Wedding.fcpbundle" });
}

TEST_F(QuitSequenceTest, ShutDownGivesUpOnDiskWorkThatDoesNotStop)
{
    // A scan stuck on a disk that stopped answering: the catalogue is saved
    // and the wait ends at the limit, telling the caller to end at once.
    auto stuck = std::make_shared<std::atomic<bool>>(true);
    const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
    ASSERT_TRUE(volume && volume->diskOpQueue());
    auto started = std::make_shared<std::atomic<bool>>(false);
    volume->diskOpQueue()->addOperation([stuck, started](platform::Operation&) {
        *started = true;
        while (*stuck)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(test::waitUntil([&] { return started->load(); }));

    EXPECT_FALSE(QuitSequence::shutDown(*m_catalogue, true, 300));
    EXPECT_EQ(savedLibraries(), QStringList { "Wedding.fcpbundle" });
    *stuck = false;
    volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
}

TEST_F(QuitSequenceTest, ClosingTheWindowWaitsTooAndTheUserMayQuitAnyway)
{
    // Nothing under way: closing the window quits at once, without a sheet, keeping the frame.
    {
        QuitSequence idle(*window, window->fileOperations());
        QSignalSpy ready(&idle, &QuitSequence::readyToQuit);
        window->close();
        EXPECT_EQ(ready.size(), 1);
        EXPECT_FALSE(idle.sheet());
        EXPECT_FALSE(m_defaults.value(QuitSequence::FrameKey).toByteArray().isEmpty());
    }

    QuitSequence* quit = menus->quitSequence();
    QSignalSpy ready(quit, &QuitSequence::readyToQuit);
    WriteLease lease(m_notes);
    startStuckCopy(lease);
    window->close();
    EXPECT_TRUE(window->isVisible()) << "the window stays while the copy stops";
    ASSERT_TRUE(quit->sheet());
    ASSERT_TRUE(test::waitUntil([&] { return quit->sheet()->quitAnywayButton()->isVisible(); }));
    quit->sheet()->quitAnywayButton()->click();
    EXPECT_EQ(ready.size(), 1);
    EXPECT_TRUE(quit->forced());

    // The stuck copy still ends cancelled, without its files, once its disk answers.
    lease.release();
    ASSERT_TRUE(test::waitUntil([&] { return window->fileOperations().runningCount() == 0; }));
    EXPECT_EQ(leftInCopies(), QStringList());
    EXPECT_EQ(ready.size(), 1);
}

TEST_F(QuitSequenceTest, QuitDuringACleanOnADiskThatDoesNotAnswerOffersToQuitAnyway)
{
    QuitSequence* quit = menus->quitSequence();
    QSignalSpy ready(quit, &QuitSequence::readyToQuit);
    std::unique_ptr<test::UnansweringMount> disk;
    QPointer<Cleaner> clean = startStuckClean(disk);
    ASSERT_TRUE(clean);
    ASSERT_TRUE(clean->isRunning());

    menus->quitAction()->trigger();
    ASSERT_TRUE(quit->sheet()) << "the quit says what it waits for";
    EXPECT_TRUE(quit->sheet()->isVisible());
    EXPECT_FALSE(clean->cleaningSheet()->isVisible()) << "the quit's sheet takes the place of the clean's";
    EXPECT_TRUE(quit->sheet()->title().contains(QStringLiteral("clean")));
    test::saveScreenshot(quit->sheet(), QStringLiteral("stopping-clean"));
    ASSERT_TRUE(test::waitUntil([&] { return quit->sheet()->quitAnywayButton()->isVisible(); }));
    EXPECT_TRUE(ready.isEmpty()) << "the user chooses whether to wait";
    EXPECT_TRUE(quit->sheet()->description().contains(QStringLiteral("clean has not stopped")));
    test::saveScreenshot(quit->sheet(), QStringLiteral("clean-past-the-limit"));
    quit->sheet()->quitAnywayButton()->click();
    EXPECT_EQ(ready.size(), 1);
    EXPECT_TRUE(quit->forced());
    // As the application does next: the catalogue saved without waiting for the clean.
    EXPECT_FALSE(QuitSequence::shutDown(*m_catalogue, false));
    const QByteArray saved = catalogueFileContents();

    // The disk gives up: the clean ends, removing nothing more, and changes
    // nothing of what was saved (its marks stay as they were), nor the file.
    disk->answerAgain();
    ASSERT_TRUE(test::waitUntil([&] { return clean.isNull(); }));
    EXPECT_EQ(ready.size(), 1) << "the quit is not asked again";
    EXPECT_TRUE(isChosen(library->shouldDelete(GeneratedMediaKind::Proxy)));
    for (const auto& event : library->events())
        EXPECT_TRUE(isChosen(event->shouldDelete(GeneratedMediaKind::Proxy))) << event->displayName().toStdString();
    EXPECT_EQ(catalogueFileContents(), saved);
    EXPECT_EQ(savedLibraries(), QStringList { "Wedding.fcpbundle" });
}

TEST_F(QuitSequenceTest, QuitDuringACleanWaitsForTheItemUnderWay)
{
    QuitSequence* quit = menus->quitSequence();
    quit->setLimit(60'000);
    QSignalSpy ready(quit, &QuitSequence::readyToQuit);
    std::unique_ptr<test::UnansweringMount> disk;
    QPointer<Cleaner> clean = startStuckClean(disk);
    ASSERT_TRUE(clean);

    window->close();
    ASSERT_TRUE(quit->sheet());
    EXPECT_TRUE(quit->sheet()->isVisible());
    EXPECT_TRUE(ready.isEmpty());
    // The disk answers (with an error): the clean stops after that item, and the quit goes on by itself.
    disk->answerAgain();
    ASSERT_TRUE(test::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_FALSE(quit->forced());
    EXPECT_TRUE(clean.isNull());
    EXPECT_FALSE(quit->sheet() && quit->sheet()->isVisible());
}

} // namespace
} // namespace qy
