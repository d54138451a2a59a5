/*
 * Runs the sources controller against a real scratch disk and a real catalogue, and checks the
 * state left by adding, dropping, removing, activating and reordering sources. The controller
 * changes the volume that the catalogue holds, and the tests read sources and root items back from
 * that volume, or the row order from a sources model. Signals are counted by spies set up before
 * the step they watch. The save folder outlives the catalogue, which lets the last test load the
 * list into a second one.
 */
#include "window/sources_controller.h"

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/file_drop_target.h"
#include "window/sources_model.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;
using AddResult = SourcesController::AddResult;

class SourcesControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip ends SetUp and keeps the test body from running, so the bodies can use disk and
        // volume without testing them for null.
        if (!ScratchMount::available())
            GTEST_SKIP() << "sources are tested on real mounts, which need root";
        Catalogue::registerArchiveClasses();
        catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
        // Kept short because the removal test waits for a delayed save to be written.
        catalogue->setSaveDelay(50);
        controller = std::make_unique<SourcesController>(catalogue);
        disk = ScratchMount::ext4("Footage", "Footage", 16);
        ASSERT_TRUE(disk);
        // Taken from the catalogue, so that what the controller adds shows up in this very object.
        volume = catalogue->createOrReturnVolumeForPath(disk->mountPoint());
        ASSERT_TRUE(volume);
    }

    // Casts the volume's sources to their concrete class, in the same order. The cast gives null
    // for another class, so callers rely on a volume holding SourceInstance objects.
    std::vector<std::shared_ptr<SourceInstance>> sourcesOf(const VolumeInstance& v) const
    {
        std::vector<std::shared_ptr<SourceInstance>> all;
        for (const auto& source : v.sources())
            all.push_back(std::dynamic_pointer_cast<SourceInstance>(source));
        return all;
    }

    // Makes the data of a file drag. The caller has to keep it alive as long as the events built
    // on it, since a Qt drop event stores just the pointer.
    static std::unique_ptr<QMimeData> files(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return data;
    }

    // Members are destroyed in reverse order: the volume and the disk go first, this folder last,
    // so it is still there while the catalogue is being torn down.
    QTemporaryDir data;
    std::shared_ptr<Catalogue> catalogue;
    std::unique_ptr<SourcesController> controller;
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<VolumeInstance> volume;
};

// One folder is one source however its path is written.
TEST_F(SourcesControllerTest, AFolderBecomesOneSourceWhateverItsPathLooksLike)
{
    QDir().mkpath(disk->filePath("Jobs/Acme"));
    ASSERT_TRUE(QFile::link(disk->filePath("Jobs/Acme"), disk->filePath("Acme Link")));
    LibraryFixture library(disk->filePath("Jobs"), "Film");
    QFile note(disk->filePath("notes.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    QSignalSpy paneWanted(controller.get(), &SourcesController::sourcesPaneWanted);

    EXPECT_EQ(controller->addSource(disk->filePath("Jobs/Acme")), AddResult::Added);
    ASSERT_EQ(volume->sources().size(), 1u);
    EXPECT_EQ(sourcesOf(*volume)[0]->pathFromMountPoint(), "/Jobs/Acme/");
    EXPECT_EQ(sourcesOf(*volume)[0]->displayName(), "Acme");
    EXPECT_EQ(paneWanted.count(), 1);

    const struct {
        QString path;
        AddResult result;
    } cases[] = {
        { disk->filePath("Jobs/Acme/"), AddResult::AlreadyASource },
        { disk->filePath("Jobs/Acme/../Acme"), AddResult::AlreadyASource },
        { disk->filePath("Acme Link"), AddResult::AlreadyASource },
        { library.path(), AddResult::Package },
        { library.path() + "/", AddResult::Package },
        { disk->filePath("notes.txt"), AddResult::NotAFolder },
        { disk->filePath("Nowhere"), AddResult::NotAFolder },
    };
    // A closing slash, a dot-dot step and a link all lead to the source already added. A bundle is
    // told apart from a folder, and a plain file and a missing path get the same answer.
    for (const auto& c : cases)
        EXPECT_EQ(controller->addSource(c.path), c.result) << c.path.toStdString();
    EXPECT_EQ(volume->sources().size(), 1u);
    EXPECT_EQ(paneWanted.count(), 1);

    // The mount point is the whole volume: its root source, even once removed.
    volume->setRootSourceRemoved(true);
    // Adding the mount point clears the removed mark and counts as Added; the second time it is
    // already a source. With the folder from above that makes two.
    EXPECT_EQ(controller->addSource(disk->mountPoint() + "/"), AddResult::Added);
    EXPECT_FALSE(volume->rootSourceRemoved());
    EXPECT_EQ(controller->addSource(disk->mountPoint()), AddResult::AlreadyASource);
    EXPECT_EQ(volume->sources().size(), 2u);
}

// Files dropped on the window: the library is catalogued, the folder becomes
// a source, the text file is ignored; text files alone are refused.
TEST_F(SourcesControllerTest, DroppedBundlesAndFoldersAreAddedThroughTheWindow)
{
    QDir().mkpath(disk->filePath("Cards/Day 1"));
    LibraryFixture library(disk->mountPoint(), "Documentary");
    const QString text = disk->filePath("readme.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QLabel window("Drop libraries and folders here");
    window.resize(420, 260);
    window.setAlignment(Qt::AlignCenter);
    FileDropTarget target(&window, controller.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto textOnly = files({ text });
    EXPECT_FALSE(SourcesController::acceptsDrop(textOnly.get()));
    // The drag events are built by hand and sent directly, so the handler has run when sendEvent
    // returns and the accepted flag can be read at once.
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, textOnly.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &refused);
    EXPECT_FALSE(refused.isAccepted());
    QTest::qWait(FileDropTarget::FeedbackDelayMs * 2);
    EXPECT_FALSE(target.isFeedbackShown());

    auto mixed = files({ library.path(), disk->filePath("Cards"), text });
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_FALSE(target.isFeedbackShown()) << "the feedback comes 0.1 seconds later";
    ASSERT_TRUE(waitUntil([&] { return target.isFeedbackShown(); }));
    EXPECT_FALSE(test::saveScreenshot(&window, "feedback").isEmpty());

    QSignalSpy dropped(&target, &FileDropTarget::dropped);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // A drop hides the feedback at once, unlike a leave, which is checked at the end.
    EXPECT_FALSE(target.isFeedbackShown());
    ASSERT_EQ(dropped.count(), 1);
    // Three paths were dropped and two count: the library and the folder.
    EXPECT_EQ(dropped[0][0].toInt(), 2);
    ASSERT_EQ(volume->rootItems().size(), 1u);
    EXPECT_EQ(volume->rootItems()[0]->pathFromMountPoint(), "/Documentary.fcpbundle");
    bool cards = false;
    // Looks for the folder by path, as the volume may have its root source by now too.
    for (const auto& source : sourcesOf(*volume))
        cards = cards || source->pathFromMountPoint() == "/Cards/";
    EXPECT_TRUE(cards);

    // Leaving takes the feedback away after the same delay.
    QDragEnterEvent again(QPoint(50, 50), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &again);
    ASSERT_TRUE(waitUntil([&] { return target.isFeedbackShown(); }));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&window, &leave);
    EXPECT_TRUE(target.isFeedbackShown());
    EXPECT_TRUE(waitUntil([&] { return !target.isFeedbackShown(); }));
}

TEST_F(SourcesControllerTest, RemovingSourcesDropsTheirLibrariesAndKeepsAWholeVolumeRemoved)
{
    QDir().mkpath(disk->filePath("Jobs"));
    LibraryFixture film(disk->filePath("Jobs"), "Film");
    LibraryFixture loose(disk->mountPoint(), "Loose");
    ASSERT_EQ(controller->addSource(disk->filePath("Jobs")), AddResult::Added);
    ASSERT_TRUE(controller->addLibrary(film.path()));
    ASSERT_TRUE(controller->addLibrary(loose.path()));
    // One folder was added by hand; the other source is the volume's root source, which came with
    // the libraries.
    ASSERT_EQ(volume->sources().size(), 2u);
    for (const auto& source : sourcesOf(*volume))
        source->refreshRootItemsForThisSource();
    std::shared_ptr<SourceInstance> root, jobs;
    // The conditional picks the variable to assign to, so the order of the sources does not
    // matter.
    for (const auto& source : sourcesOf(*volume))
        (source->mountPointIsRoot() ? root : jobs) = source;
    ASSERT_TRUE(root && jobs);
    QSignalSpy refresh(controller.get(), &SourcesController::outlineRefreshWanted);

    controller->removeSources({ root });
    EXPECT_TRUE(volume->rootSourceRemoved());
    // Film lies under Jobs and is still covered by that source; Loose was covered by the root
    // source alone and goes with it.
    ASSERT_EQ(volume->rootItems().size(), 1u) << "the library in the folder source stays";
    EXPECT_EQ(volume->rootItems()[0]->pathFromMountPoint(), "/Jobs/Film.fcpbundle");
    EXPECT_EQ(jobs->userSortOrder(), 0);
    ASSERT_EQ(refresh.count(), 1);
    EXPECT_TRUE(refresh[0][0].toBool());
    // A drop of the volume's library no longer brings the removed root source back on its own.
    EXPECT_FALSE(catalogue->createRootSourceForVolume(volume, false));

    controller->removeSources({ jobs });
    EXPECT_TRUE(volume->sources().empty());
    EXPECT_TRUE(volume->rootItems().empty());
    // The save comes after a delay, so its counter is polled instead of read once.
    EXPECT_TRUE(waitUntil([&] { return catalogue->savesWritten() > 0; }));
}

TEST_F(SourcesControllerTest, ActivationFollowsTheModifiers)
{
    for (const char* name : { "A", "B", "C" })
        QDir().mkpath(disk->filePath(name));
    for (const char* name : { "A", "B", "C" })
        ASSERT_EQ(controller->addSource(disk->filePath(name)), AddResult::Added);
    SourcesModel model(catalogue);
    const auto all = model.sources();
    ASSERT_EQ(all.size(), 3u);
    // The active flags as a string in list order: 101 means the first and third sources are
    // active.
    auto states = [&] {
        QString s;
        for (const auto& source : all)
            s += source->active() ? '1' : '0';
        return s;
    };
    // One click: before and after are such strings, clicked is an index from 0, and checked is the
    // state the click asks for.
    struct Case {
        const char* before;
        int clicked;
        bool checked;
        Qt::KeyboardModifiers modifiers;
        const char* after;
    };
    // Without a modifier just the clicked source changes: 111 with index 1 unchecked gives 101.
    // Control gives all three the clicked state: 101 with index 0 unchecked gives 000. Meta leaves
    // the clicked source as the one active, as Alt does while others are active.
    const Case cases[] = {
        { "111", 1, false, Qt::NoModifier, "101" },
        { "010", 1, false, Qt::AltModifier, "111" },   // the only active one: all on
        { "111", 2, false, Qt::AltModifier, "001" },   // others active: only it
        { "100", 2, true, Qt::MetaModifier, "001" },
        { "100", 1, true, Qt::ControlModifier, "111" }, // all follow
        { "101", 0, false, Qt::ControlModifier, "000" },
    };
    QSignalSpy changed(controller.get(), &SourcesController::activationChanged);
    for (const Case& c : cases) {
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->setActive(c.before[i] == '1');
        controller->setSourceActive(all[size_t(c.clicked)], c.checked, c.modifiers, all);
        EXPECT_EQ(states(), QString(c.after)) << c.before << " click " << c.clicked;
    }
    // One signal per click, even where the click changes several sources, as from 100 to 111.
    // Setting the flags directly before a case adds none.
    EXPECT_EQ(changed.count(), int(std::size(cases)));
}

// The order given by a drag in the list is the order after a restart.
TEST_F(SourcesControllerTest, AReorderedListSurvivesARestart)
{
    for (const char* name : { "A", "B", "C" }) {
        QDir().mkpath(disk->filePath(name));
        ASSERT_EQ(controller->addSource(disk->filePath(name)), AddResult::Added);
    }
    QStringList before;
    {
        // Has a block of its own so that the model and the drag data are gone before the catalogue
        // is let go below.
        SourcesModel model(catalogue);
        std::unique_ptr<QMimeData> drag(model.mimeData({ model.index(2) }));
        // Drops row 2 before row 0, which turns A, B, C into C, A, B.
        ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, 0, 0, {}));
        for (int row = 0; row < model.rowCount(); ++row)
            before << model.index(row).data().toString();
    }
    EXPECT_EQ(before, (QStringList { "C", "A", "B" }));
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    // The fixture lets go of the first catalogue, of the controller made with it and of the
    // volume, so that the second catalogue gets the order from the saved data.
    catalogue.reset();
    controller.reset();
    volume.reset();

    auto restarted = Catalogue::create(data.path());
    ASSERT_TRUE(restarted->loadLibraries());
    SourcesModel model(restarted);
    QStringList after;
    for (int row = 0; row < model.rowCount(); ++row)
        after << model.index(row).data().toString();
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace qy
