#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/catalogue_file.h"
#include "catalogue/library_file_operations.h"
#include "fixtures/event_fixture.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/media_link_info.h"
#include "model/physical_media_folder.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/archivable.h"
#include "platform/recent_documents.h"
#include "support/bind_mount.h"
#include "support/event_loop.h"
#include "support/recent_list.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/file_list_sheet.h"
#include "volumes/source_instance.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"
#include "window/file_operations_controller.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/templates_controller.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace qy {
namespace {

using test::BindMount;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

QString libraryID(int n)
{
    return QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Two loop-mounted ext4 disks, "Alpha" and "Bravo", shaped like an editor's:
// a library on Alpha, and on Alpha a folder of links, one to a folder of
// Alpha, one to a folder of Bravo. The window's catalogue is kept in a
// temporary folder and its discovery crawls both disks.
class WindowRealPlacesTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        if (!ScratchMount::available())
            GTEST_SKIP() << "real places are tested on real mounts, which needs root";
        alpha = ScratchMount::ext4(QStringLiteral("Alpha"), QStringLiteral("Alpha"), 32);
        bravo = ScratchMount::ext4(QStringLiteral("Bravo"), QStringLiteral("Bravo"), 32);
        ASSERT_TRUE(alpha && bravo);
        LibraryFixture gamma(alpha->filePath(QStringLiteral("Clients")), QStringLiteral("Gamma Lib"), libraryID(1));
        gamma.addEvent(QStringLiteral("Ceremony")).addOriginalMedia(QStringLiteral("A001.mov"), 100'000);
        gammaPath = gamma.path();
        for (const QString& folder : { alpha->filePath(QStringLiteral("Projects")), alpha->filePath(QStringLiteral("Other")),
                                       bravo->filePath(QStringLiteral("Archive")) })
            ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::link(alpha->filePath(QStringLiteral("Projects")), sameDiskLink()));
        ASSERT_TRUE(QFile::link(bravo->filePath(QStringLiteral("Archive")), otherDiskLink()));
    }

    void TearDown() override
    {
        window.reset();
        test::WindowTest::TearDown();
    }

    QString sameDiskLink() const { return alpha->filePath(QStringLiteral("Other/projlink")); }
    QString otherDiskLink() const { return alpha->filePath(QStringLiteral("Other/dest")); }

    // A window over the catalogue kept in the test's folder; crawling both
    // disks, or none.
    void startWindow(bool crawl = true)
    {
        window = makeWindow(crawl ? alpha->mountPoint() : QStringLiteral("/nowhere"), { 1200, 420 });
        if (crawl) {
            m_catalogue->setSearchScope([this](const QString& mountPoint) {
                return mountPoint == alpha->mountPoint() || mountPoint == bravo->mountPoint();
            });
        }
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Each row as "disk: path", sorted.
    QStringList rows() const
    {
        QStringList listed;
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto item = model.rootItemAt(model.index(row, 0));
            const auto volume = item->volume();
            listed << (volume ? volume->displayName() : QStringLiteral("?")) + QStringLiteral(": ") + item->fullPath();
        }
        listed.sort();
        return listed;
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    QString onAlpha(const QString& relative) const { return QStringLiteral("Alpha: ") + alpha->filePath(relative); }
    QString onBravo(const QString& relative) const { return QStringLiteral("Bravo: ") + bravo->filePath(relative); }

    QStringList volumeNames() const
    {
        QStringList names;
        for (const auto& volume : m_catalogue->volumes())
            names << volume->displayName();
        names.sort();
        return names;
    }

    void restart(bool crawl = true)
    {
        window.reset();
        ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
        m_catalogue->stopSearch();
        startWindow(crawl);
    }

    // How many volumes of the catalogue have that name.
    int volumesNamed(const QString& name) const
    {
        int count = 0;
        for (const auto& volume : m_catalogue->volumes())
            count += volume->displayName() == name ? 1 : 0;
        return count;
    }

    std::shared_ptr<LibraryInstance> libraryAt(const QString& path) const
    {
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto item = model.rootItemAt(model.index(row, 0));
            if (item->fullPath() == path)
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    }

    // Quillory's entries among the recent files.
    std::map<QString, QStringList> recentEntries() const
    {
        auto entries = recent.entries();
        std::erase_if(entries, [](const auto& entry) { return !entry.second.contains(QStringLiteral("Quillory")); });
        return entries;
    }

    std::map<QString, QStringList> recentOf(const QStringList& paths) const
    {
        std::map<QString, QStringList> entries;
        for (const QString& path : paths)
            entries[path] = QStringList { QStringLiteral("Quillory") };
        return entries;
    }

    bool chooseInSaveSheet(const QString& folder, const QString& name)
    {
        SaveLibraryDialog* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = test::visibleChild<SaveLibraryDialog>(*window)) != nullptr; }))
            return false;
        dialog->folderField()->setText(folder);
        dialog->nameField()->setText(name);
        dialog->acceptButton()->click();
        return true;
    }

    const test::RecentList recent { platform::RecentDocuments::defaultPath() };
    std::unique_ptr<ScratchMount> alpha;
    std::unique_ptr<ScratchMount> bravo;
    QString gammaPath;
    std::unique_ptr<LibraryWindowController> window;
};

// Duplicate, Move and a new library from a template, each given a folder
// through a link to a folder of the same disk and of the other disk: each
// library shows once, on the disk it is on, at its real path, and the recent
// files name that path. A library copied later into the linked folder,
// through the link, shows once too.
TEST_F(WindowRealPlacesTest, CopiesAndMovesThroughLinksAreCataloguedWhereTheyAre)
{
    startWindow();
    const QString gamma = onAlpha(QStringLiteral("Clients/Gamma Lib.fcpbundle"));
    QStringList expected { gamma };
    ASSERT_TRUE(waitUntil([&] { return rows() == expected; })) << rows().join(u'\n').toStdString();

    TemplatesController* templates = window->templatesController();
    LibraryFixture look(templates->templates().folder(), QStringLiteral("Look"), libraryID(2));
    look.addEvent(QStringLiteral("Day 1"));
    templates->templates().reload();
    ASSERT_EQ(templates->templates().names(), QStringList { QStringLiteral("Look") });

    enum class Act { Duplicate, Move, Template };
    struct Step {
        const char* label;
        Act act;
        QString from; // the library acted on (none for a template)
        QString folder; // as given, through a link
        QString name;
        QString shown; // the row it ends as
    };
    const Step steps[] = {
        { "duplicated through a link on its disk", Act::Duplicate, gamma, sameDiskLink(), QStringLiteral("Gamma Copy"),
          onAlpha(QStringLiteral("Projects/Gamma Copy.fcpbundle")) },
        { "duplicated through a link to the other disk", Act::Duplicate, gamma, otherDiskLink(), QStringLiteral("Gamma Far"),
          onBravo(QStringLiteral("Archive/Gamma Far.fcpbundle")) },
        { "moved through a link to the other disk", Act::Move, onAlpha(QStringLiteral("Projects/Gamma Copy.fcpbundle")),
          otherDiskLink(), QStringLiteral("Gamma Moved"), onBravo(QStringLiteral("Archive/Gamma Moved.fcpbundle")) },
        { "moved back through a link to its first disk", Act::Move, onBravo(QStringLiteral("Archive/Gamma Far.fcpbundle")),
          sameDiskLink(), QStringLiteral("Gamma Back"), onAlpha(QStringLiteral("Projects/Gamma Back.fcpbundle")) },
        { "moved on its disk through a link", Act::Move, gamma, sameDiskLink(), QStringLiteral("Gamma Lib"),
          onAlpha(QStringLiteral("Projects/Gamma Lib.fcpbundle")) },
        { "made from a template through a link on the disk", Act::Template, QString(), sameDiskLink(),
          QStringLiteral("From Look"), onAlpha(QStringLiteral("Projects/From Look.fcpbundle")) },
        { "made from a template through a link to the other disk", Act::Template, QString(), otherDiskLink(),
          QStringLiteral("Far Look"), onBravo(QStringLiteral("Archive/Far Look.fcpbundle")) },
    };
    const auto pathOf = [](const QString& row) { return row.mid(row.indexOf(QStringLiteral(": ")) + 2); };
    QStringList recentPaths;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.act == Act::Template) {
            templates->newLibraryFromTemplateAt(QStringLiteral("Look"), step.folder + QLatin1Char('/') + step.name);
        } else {
            const auto library = libraryAt(pathOf(step.from));
            ASSERT_TRUE(library);
            if (step.act == Act::Move)
                window->fileOperationsController()->moveLibrary(library);
            else
                window->fileOperationsController()->duplicateLibrary(library);
            ASSERT_TRUE(chooseInSaveSheet(step.folder, step.name));
        }
        if (step.act == Act::Move) {
            expected.removeOne(step.from);
            // Only libraries given to the window have an entry to follow.
            if (recentPaths.removeOne(pathOf(step.from)))
                recentPaths << pathOf(step.shown);
        } else {
            recentPaths << pathOf(step.shown);
        }
        expected << step.shown;
        ASSERT_TRUE(waitUntil([&] {
            return window->fileOperations().runningCount() == 0 && rows() == sorted(expected);
        })) << rows().join(u'\n').toStdString();
        EXPECT_TRUE(waitUntil([&] { return recentEntries() == recentOf(recentPaths); }))
            << QStringList(recentPaths).join(u'\n').toStdString();
    }
    test::saveScreenshot(window.get(), QStringLiteral("through_links"));

    // A library copied into the linked folder, through the link.
    const LibraryFixture delta(sameDiskLink(), QStringLiteral("Delta"), libraryID(3));
    expected << onAlpha(QStringLiteral("Projects/Delta.fcpbundle"));
    EXPECT_TRUE(waitUntil([&] { return rows() == sorted(expected); })) << rows().join(u'\n').toStdString();
    // Quiet a while: nothing shows twice later either.
    QTest::qWait(1500);
    EXPECT_EQ(rows(), sorted(expected));
    EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
    EXPECT_EQ(volumesNamed(QStringLiteral("Bravo")), 1);
}

// A library given at launch (or dropped) through a link, and a source folder
// added through a link: each is taken where it is.
TEST_F(WindowRealPlacesTest, ALaunchPathAndASourceFolderThroughLinks)
{
    const LibraryFixture echo(bravo->filePath(QStringLiteral("Archive")), QStringLiteral("Echo"), libraryID(4));
    ASSERT_TRUE(QFile::link(gammaPath, alpha->filePath(QStringLiteral("Other/gamma"))));
    startWindow(false);
    SourcesController* sources = window->sourcesController();

    ASSERT_EQ(sources->addPaths({ otherDiskLink() + QStringLiteral("/Echo.fcpbundle"),
                                  alpha->filePath(QStringLiteral("Other/gamma")) }),
              2);
    const QStringList expected { onBravo(QStringLiteral("Archive/Echo.fcpbundle")),
                                 onAlpha(QStringLiteral("Clients/Gamma Lib.fcpbundle")) };
    EXPECT_TRUE(waitUntil([&] { return rows() == sorted(expected); })) << rows().join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return recentEntries() == recentOf({ echo.path(), gammaPath }); }));

    ASSERT_EQ(sources->addSource(otherDiskLink()), SourcesController::AddResult::Added);
    std::shared_ptr<SourceInstance> added;
    for (const auto& volume : m_catalogue->volumes()) {
        for (const auto& source : volume->sources()) {
            const auto folder = std::dynamic_pointer_cast<SourceInstance>(source);
            if (folder && !folder->mountPointIsRoot())
                added = folder;
        }
    }
    ASSERT_TRUE(added);
    EXPECT_EQ(QDir::cleanPath(added->path()), bravo->filePath(QStringLiteral("Archive")));
    EXPECT_EQ(added->volume()->displayName(), QStringLiteral("Bravo"));
    EXPECT_EQ(sources->addSource(bravo->filePath(QStringLiteral("Archive"))), SourcesController::AddResult::AlreadyASource);
    EXPECT_EQ(rows(), sorted(expected));
    EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
    EXPECT_EQ(volumesNamed(QStringLiteral("Bravo")), 1);
}

// A disk mounted a second time (read-write, then read-only), a library
// opened through that mount: it is the library of the first mount, on the
// one disk. The second mount gone, the next start shows the same.
TEST_F(WindowRealPlacesTest, ALibraryOpenedThroughASecondMountOfItsDisk)
{
    for (const bool readOnly : { false, true }) {
        SCOPED_TRACE(readOnly ? "read-only" : "read-write");
        startWindow();
        const QStringList expected { onAlpha(QStringLiteral("Clients/Gamma Lib.fcpbundle")) };
        ASSERT_TRUE(waitUntil([&] { return rows() == expected; })) << rows().join(u'\n').toStdString();
        auto second = BindMount::make(alpha->mountPoint(), alpha->scratchFolder(QStringLiteral("second")), readOnly);
        ASSERT_TRUE(second);
        ASSERT_EQ(window->sourcesController()->addPaths({ second->filePath(QStringLiteral("Clients/Gamma Lib.fcpbundle")) }), 1);
        EXPECT_TRUE(waitUntil([&] { return recentEntries().count(gammaPath) == 1; }));
        QTest::qWait(500);
        EXPECT_EQ(rows(), expected);
        EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
        EXPECT_EQ(recentEntries(), recentOf({ gammaPath }));

        ASSERT_TRUE(second->unmount());
        window.reset();
        ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
        m_catalogue->stopSearch();
        startWindow();
        ASSERT_TRUE(waitUntil([&] { return !m_catalogue->isLoading() && rows() == expected; }))
            << rows().join(u'\n').toStdString();
        QTest::qWait(500);
        EXPECT_EQ(rows(), expected);
        EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
        for (const auto& volume : m_catalogue->volumes())
            EXPECT_TRUE(volume->online()) << volume->description().toStdString();
        window.reset();
        m_catalogue->stopSearch();
    }
}

// A catalogue saved when paths were kept as given: a second volume for Alpha
// (opened through a second mount of it, now gone), rows through links to
// libraries of both disks, twins of rows at the real places or not. It loads
// with one row per library, at its real path on its disk, each keeping the
// state of the row kept, and is saved so.
TEST_F(WindowRealPlacesTest, ACatalogueSavedWithTwinsLoadsWithOneRowPerLibrary)
{
    const LibraryFixture zeta(alpha->filePath(QStringLiteral("Projects")), QStringLiteral("Zeta"), libraryID(5));
    const LibraryFixture only(alpha->filePath(QStringLiteral("Projects")), QStringLiteral("Only"), libraryID(6));
    const LibraryFixture far(bravo->filePath(QStringLiteral("Archive")), QStringLiteral("Far"), libraryID(7));
    const LibraryFixture near(bravo->filePath(QStringLiteral("Archive")), QStringLiteral("Near"), libraryID(8));
    {
        // As the disks were met: Alpha first, then through its second mount.
        const auto alphaVolume = VolumeInstance::create(alpha->mountPoint());
        const auto bravoVolume = VolumeInstance::create(bravo->mountPoint());
        auto second = BindMount::make(alpha->mountPoint(), alpha->scratchFolder(QStringLiteral("second")), true);
        ASSERT_TRUE(second);
        const auto twinVolume = VolumeInstance::create(second->mountPoint());
        ASSERT_TRUE(alphaVolume && twinVolume && bravoVolume);
        ASSERT_EQ(twinVolume->identifier(), alphaVolume->identifier());
        ASSERT_EQ(twinVolume->mountPoint(), second->mountPoint());
        const auto add = [](const std::shared_ptr<VolumeInstance>& volume, const QString& path, bool expanded) {
            const auto library = LibraryInstance::createUncatalogued(path, volume);
            library->setExpandedInOutlineView(expanded);
            volume->addRootItem(library);
        };
        for (const auto& volume : { alphaVolume, twinVolume, bravoVolume })
            volume->addSource(SourceInstance::create(volume, QStringLiteral("/")));
        add(alphaVolume, QStringLiteral("/Clients/Gamma Lib.fcpbundle"), true);
        add(alphaVolume, QStringLiteral("/Other/projlink/Zeta.fcpbundle"), false);
        add(alphaVolume, QStringLiteral("/Projects/Zeta.fcpbundle"), true);
        add(alphaVolume, QStringLiteral("/Other/dest/Far.fcpbundle"), true);
        add(alphaVolume, QStringLiteral("/Other/dest/Near.fcpbundle"), false);
        add(twinVolume, QStringLiteral("/Clients/Gamma Lib.fcpbundle"), false);
        add(twinVolume, QStringLiteral("/Projects/Only.fcpbundle"), true);
        add(bravoVolume, QStringLiteral("/Archive/Near.fcpbundle"), true);
        QVariantList archived;
        for (const auto& volume : { alphaVolume, twinVolume, bravoVolume })
            archived << platform::objectVariant(volume);
        ASSERT_TRUE(CatalogueFile(m_data.path()).save(archived));
        for (const auto& volume : { alphaVolume, twinVolume, bravoVolume }) {
            for (const auto& item : volume->rootItems())
                item->tearDown();
        }
    }

    const QStringList expected { onAlpha(QStringLiteral("Clients/Gamma Lib.fcpbundle")),
                                 onAlpha(QStringLiteral("Projects/Zeta.fcpbundle")),
                                 onAlpha(QStringLiteral("Projects/Only.fcpbundle")),
                                 onBravo(QStringLiteral("Archive/Far.fcpbundle")),
                                 onBravo(QStringLiteral("Archive/Near.fcpbundle")) };
    // Twice: as it was saved, then as the first load saved it again.
    for (const char* start : { "first start", "next start" }) {
        SCOPED_TRACE(start);
        startWindow(false);
        ASSERT_TRUE(waitUntil([&] { return !m_catalogue->isLoading() && rows() == sorted(expected); }))
            << rows().join(u'\n').toStdString();
        EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
        EXPECT_EQ(volumesNamed(QStringLiteral("Bravo")), 1);
        for (const QString& row : expected) {
            const auto library = libraryAt(row.mid(row.indexOf(QStringLiteral(": ")) + 2));
            ASSERT_TRUE(library) << row.toStdString();
            EXPECT_TRUE(library->expandedInOutlineView()) << row.toStdString();
        }
        test::saveScreenshot(window.get(), QStringLiteral("twins_mended"));
        window.reset();
        ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
        m_catalogue->stopSearch();
    }
}

// Original media reached three ways, as editors leave it: from a library on
// Alpha through a second mount of all of Bravo (its proxy too, in a media
// folder there); from a library on Bravo through a read-only mount of
// Alpha's "Projects" folder (which holds libraries of its own); from a
// library on Alpha through a link in a folder of the start-up disk (a home
// folder) into Bravo.
class WindowMediaRealPlacesTest : public WindowRealPlacesTest {
protected:
    void SetUp() override
    {
        WindowRealPlacesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(home.isValid());
        for (const char* name : { "clip1.mov", "clip3.mov" })
            test::FixtureFiles::writeSparseFile(
                bravo->filePath(QStringLiteral("Media/") + QLatin1String(name)), 200'000);
        test::FixtureFiles::writeSparseFile(
            alpha->filePath(QStringLiteral("Projects/Clips/clip2.mov")), 300'000);
        for (const int n : { 1, 2 })
            LibraryFixture(alpha->filePath(QStringLiteral("Projects")), QStringLiteral("LibA%1").arg(n),
                libraryID(10 + n));
        ASSERT_TRUE(QFile::link(
            bravo->filePath(QStringLiteral("Media")), home.filePath(QStringLiteral("beta-media"))));
        whole
            = BindMount::make(bravo->mountPoint(), bravo->scratchFolder(QStringLiteral("BetaWhole")), false);
        folder = BindMount::make(alpha->filePath(QStringLiteral("Projects")),
            alpha->scratchFolder(QStringLiteral("AlphaProjects")), true);
        ASSERT_TRUE(whole && folder);
        LibraryFixture delta(
            alpha->filePath(QStringLiteral("Clients")), QStringLiteral("Delta"), libraryID(21));
        test::EventFixture day = delta.addEvent(QStringLiteral("Day 1"));
        day.addOriginalLink(QStringLiteral("clip1.mov"), whole->filePath(QStringLiteral("Media/clip1.mov")));
        // Its proxy in a media folder on Bravo, through the same mount.
        const QString proxy = QStringLiteral("Media Folder/Delta/Day 1/clip1.mov");
        test::FixtureFiles::writeSparseFile(bravo->filePath(proxy), 100'000);
        day.addProxyLink(QStringLiteral("clip1.mov"), whole->filePath(proxy));
        LibraryFixture echo(
            bravo->filePath(QStringLiteral("Archive")), QStringLiteral("Echo"), libraryID(22));
        echo.addEvent(QStringLiteral("Day 1"))
            .addOriginalLink(
                QStringLiteral("clip2.mov"), folder->filePath(QStringLiteral("Clips/clip2.mov")));
        LibraryFixture foxtrot(
            alpha->filePath(QStringLiteral("Clients")), QStringLiteral("Foxtrot"), libraryID(23));
        foxtrot.addEvent(QStringLiteral("Day 1"))
            .addOriginalLink(
                QStringLiteral("clip3.mov"), home.filePath(QStringLiteral("beta-media/clip3.mov")));
    }

    // One row per library, at its real path on its disk.
    QStringList expectedLibraries() const
    {
        return sorted({ onAlpha(QStringLiteral("Clients/Gamma Lib.fcpbundle")),
            onAlpha(QStringLiteral("Clients/Delta.fcpbundle")),
            onAlpha(QStringLiteral("Clients/Foxtrot.fcpbundle")),
            onAlpha(QStringLiteral("Projects/LibA1.fcpbundle")),
            onAlpha(QStringLiteral("Projects/LibA2.fcpbundle")),
            onBravo(QStringLiteral("Archive/Echo.fcpbundle")) });
    }
    // Each library's media group: the disk it names, and its media list.
    // With the second mounts gone, the links through them lead nowhere: their
    // media waits where they lead, on the disks expected at those mount
    // points.
    QStringList expectedMedia() const
    {
        if (secondMountsGone)
            return sorted({ QStringLiteral("Delta: on BetaWhole, 1 external media: ")
                    + whole->filePath(QStringLiteral("Media/clip1.mov")),
                QStringLiteral("Echo: on AlphaProjects, 1 external media: ")
                    + folder->filePath(QStringLiteral("Clips/clip2.mov")),
                QStringLiteral("Foxtrot: on Bravo, 1 external media: ")
                    + bravo->filePath(QStringLiteral("Media/clip3.mov")) });
        return sorted({ QStringLiteral("Delta: on Bravo, 1 external media: ")
                + bravo->filePath(QStringLiteral("Media/clip1.mov")),
            QStringLiteral("Echo: on Alpha, 1 external media: ")
                + alpha->filePath(QStringLiteral("Projects/Clips/clip2.mov")),
            QStringLiteral("Foxtrot: on Bravo, 1 external media: ")
                + bravo->filePath(QStringLiteral("Media/clip3.mov")) });
    }

    QStringList libraries() const
    {
        QStringList listed = rows();
        listed.removeIf([](const QString& row) { return !row.endsWith(QStringLiteral(".fcpbundle")); });
        return listed;
    }

    // Each external media row as "library: info text: the paths of its media list".
    QStringList mediaGroups() const
    {
        QStringList listed;
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto group = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(
                model.rootItemAt(model.index(row, 0)));
            if (!group)
                continue;
            const InfoText info = group->infoString();
            QStringList paths;
            for (const InfoText::Run& run : info.runs) {
                for (const FileListSheetPath& file : run.link
                        ? FileListSheetPath::forLink(*run.link, QString())
                        : std::vector<FileListSheetPath>())
                    paths << file.path;
            }
            const auto library = group->library();
            listed << (library ? library->displayName() : QStringLiteral("?")) + QStringLiteral(": ")
                    + info.plainText() + QStringLiteral(": ") + paths.join(QStringLiteral(", "));
        }
        listed.sort();
        return listed;
    }

    // Each media folder row as "disk: path" (the folder's, which a row on a
    // disk not mounted does not show).
    QStringList mediaFolders() const
    {
        QStringList listed;
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto item = std::dynamic_pointer_cast<MediaFolderInstance>(model.rootItemAt(model.index(row, 0)));
            const auto folder = item ? item->physicalMediaFolder() : nullptr;
            if (folder)
                listed << item->volume()->displayName() + QStringLiteral(": ") + folder->fullPath();
        }
        listed.sort();
        return listed;
    }

    // The real disks, and with the second mounts gone the two expected at their mount points.
    QStringList disks() const
    {
        if (secondMountsGone)
            return { QStringLiteral("Alpha"), QStringLiteral("AlphaProjects"), QStringLiteral("BetaWhole"),
                QStringLiteral("Bravo") };
        return { QStringLiteral("Alpha"), QStringLiteral("Bravo") };
    }
    QStringList expectedMediaFolders() const
    {
        if (secondMountsGone)
            return { QStringLiteral("BetaWhole: ") + whole->filePath(QStringLiteral("Media Folder")) };
        return { onBravo(QStringLiteral("Media Folder")) };
    }
    bool isRealDisk(const VolumeInstance& volume) const
    {
        return volume.displayName() == QStringLiteral("Alpha") || volume.displayName() == QStringLiteral("Bravo");
    }

    // Each library once where it is, each media group on the disk its file
    // is on, only the two disks, and no scan of a source still to report.
    bool inRealPlaces() const
    {
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& source : volume->sources()) {
                const auto folder = std::dynamic_pointer_cast<SourceInstance>(source);
                if (folder && folder->scanning())
                    return false;
            }
        }
        return !m_catalogue->isLoading() && libraries() == expectedLibraries()
            && mediaGroups() == expectedMedia() && volumeNames() == disks()
            && mediaFolders() == expectedMediaFolders();
    }

    std::string shown() const
    {
        return (rows().join(u'\n') + u'\n' + mediaGroups().join(u'\n') + u'\n' + volumeNames().join(u' '))
            .toStdString();
    }

    // The window comes to show every place real, and still does a while
    // later. Fatal when it does not come: callers go no further.
    void expectRealPlaces()
    {
        ASSERT_TRUE(waitUntil([&] { return inRealPlaces(); })) << shown();
        QTest::qWait(1500);
        EXPECT_EQ(libraries(), expectedLibraries());
        EXPECT_EQ(mediaGroups(), expectedMedia());
        EXPECT_EQ(volumeNames(), disks());
        EXPECT_EQ(mediaFolders(), expectedMediaFolders());
    }

    QTemporaryDir home;
    std::unique_ptr<BindMount> whole;
    std::unique_ptr<BindMount> folder;
    bool secondMountsGone = false;
};

// Each media path is taken at its real place: no disk is made for a second
// mount or for the folder a link lies in, no library is catalogued twice;
// after every library is scanned again; and after a restart once the second
// mounts are gone, when the links through them lead nowhere and their media
// waits where they lead. New libraries and copies go first to a source of
// the disks, not to the start-up disk.
TEST_F(WindowMediaRealPlacesTest, OriginalMediaThroughSecondMountsAndLinksIsOnTheDiskItIsOn)
{
    startWindow();
    {
        SCOPED_TRACE("first found");
        ASSERT_NO_FATAL_FAILURE(expectRealPlaces());
    }
    window->resize(1200, 640);
    test::saveScreenshot(window.get(), QStringLiteral("media_real_places"));
    // The media list of Echo's group, as its link opens it.
    std::shared_ptr<const MediaLinkInfo> echoMedia;
    const OutlineModel& model = *window->outlineModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto group
            = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(model.rootItemAt(model.index(row, 0)));
        if (group && group->library() && group->library()->displayName() == QStringLiteral("Echo")) {
            for (const InfoText::Run& run : group->infoString().runs)
                echoMedia = run.link ? run.link : echoMedia;
        }
    }
    ASSERT_TRUE(echoMedia);
    FileListSheet* sheet = FileListSheet::display(window.get(), *echoMedia, QString());
    ASSERT_TRUE(sheet && sheet->model()->rowCount() == 1);
    EXPECT_EQ(sheet->model()->row(0).path, alpha->filePath(QStringLiteral("Projects/Clips/clip2.mov")));
    test::saveScreenshot(sheet, QStringLiteral("media_list"));
    sheet->close();

    const auto gamma = libraryAt(gammaPath);
    ASSERT_TRUE(gamma);
    window->fileOperationsController()->duplicateLibrary(gamma);
    SaveLibraryDialog* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = test::visibleChild<SaveLibraryDialog>(*window)) != nullptr; }));
    EXPECT_TRUE(MountPath::relativeToMountPoint(dialog->folderField()->text(), alpha->mountPoint())
        || MountPath::relativeToMountPoint(dialog->folderField()->text(), bravo->mountPoint()))
        << dialog->folderField()->text().toStdString();
    dialog->reject();

    {
        SCOPED_TRACE("every library scanned again");
        for (const QString& row : expectedLibraries()) {
            const auto library = libraryAt(row.mid(row.indexOf(QStringLiteral(": ")) + 2));
            ASSERT_TRUE(library) << row.toStdString();
            for (const auto& event : library->events())
                EventScanner::scanEventAfter(event, 0, true);
        }
        ASSERT_NO_FATAL_FAILURE(expectRealPlaces());
    }
    {
        SCOPED_TRACE("the second mounts gone, then a restart");
        ASSERT_TRUE(whole->unmount() && folder->unmount());
        secondMountsGone = true;
        restart();
        ASSERT_NO_FATAL_FAILURE(expectRealPlaces());
    }
}

// A catalogue saved when media paths were taken as given: a volume for the
// read-only mount of Alpha's folder (Alpha without its marker) holding that
// folder's libraries again and Echo's media, and a second volume for Bravo
// seen through its whole-disk mount, holding Echo again. Loaded with the
// second mounts still there, it has neither: one volume per disk, one row
// per library, Echo's media on Alpha. Loaded once they are gone, the ghosts
// are merged all the same, and the media reached through the gone mounts
// waits, offline, where its links lead.
TEST_F(WindowMediaRealPlacesTest, ACatalogueSavedWithAGhostDiskLoadsWithout)
{
    startWindow(false);
    ASSERT_EQ(
        window->sourcesController()->addPaths({ alpha->filePath(QStringLiteral("Projects/LibA1.fcpbundle")),
            alpha->filePath(QStringLiteral("Projects/LibA2.fcpbundle")),
            bravo->filePath(QStringLiteral("Archive/Echo.fcpbundle")) }),
        3);
    std::shared_ptr<LibraryInstance> echo;
    ASSERT_TRUE(waitUntil([&] { return (echo = libraryAt(bravo->filePath(QStringLiteral("Archive/Echo.fcpbundle")))) != nullptr; }));
    echo->updateEventsList();
    ASSERT_TRUE(waitUntil([&] {
        const auto events = echo->events();
        return events.size() == 1
            && events.front()->externalMedia().references(ExternalFileType::Original).size() == 1;
    }));
    // The disks' sources, made as the paths were added, are scanned: the
    // catalogue saved holds every library and media folder of both disks
    // (loads scan no source again).
    ASSERT_TRUE(waitUntil([&] { return inRealPlaces(); })) << shown();
    // What media paths taken as given made of them.
    const auto ghost = m_catalogue->createOrReturnVolumeForPath(folder->mountPoint());
    const auto twin = m_catalogue->createOrReturnVolumeForPath(whole->mountPoint());
    ASSERT_TRUE(ghost && twin);
    ASSERT_EQ(ghost->mountPoint(), folder->mountPoint());
    ASSERT_EQ(twin->mountPoint(), whole->mountPoint());
    ASSERT_NE(
        ghost->identifier(), m_catalogue->createOrReturnVolumeForPath(alpha->mountPoint())->identifier());
    for (const QString& path : { QStringLiteral("/LibA1.fcpbundle"), QStringLiteral("/LibA2.fcpbundle") })
        ghost->addRootItem(LibraryInstance::createUncatalogued(path, ghost));
    twin->addRootItem(LibraryInstance::createUncatalogued(QStringLiteral("/Archive/Echo.fcpbundle"), twin));
    const auto event = echo->events().front();
    const auto real = event->externalMedia().references(ExternalFileType::Original).front();
    const auto given = ExternalFileReference::createForExternalOriginal(
        folder->filePath(QStringLiteral("Clips/clip2.mov")), ghost);
    ASSERT_TRUE(given);
    given->setEvent(event);
    given->setInternalLeafName(QStringLiteral("clip2.mov"));
    given->setFoundDuringScan(true);
    event->externalMedia().setReferences(ExternalFileType::Original, { given });
    real->physicalFile()->removeExternalFileReference(*real);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& volume : { ghost, twin }) {
            for (const auto& item : volume->rootItems()) {
                const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
                if (library && library->fileSystemFileNumber() == 0)
                    return false;
            }
        }
        return true;
    }));
    window.reset();
    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    m_catalogue->stopSearch();
    const QString saved = m_data.filePath(CatalogueFile::FileName);
    const QString kept = m_data.filePath(QStringLiteral("as saved"));
    ASSERT_TRUE(QFile::copy(saved, kept));

    for (const bool mounted : { true, false }) {
        SCOPED_TRACE(mounted ? "second mounts there" : "second mounts gone");
        if (!mounted) {
            ASSERT_TRUE(whole->unmount() && folder->unmount());
            secondMountsGone = true;
        }
        ASSERT_TRUE(QFile::remove(saved) && QFile::copy(kept, saved));
        // As saved, then as the first load saved it again.
        for (const char* start : { "first start", "next start" }) {
            SCOPED_TRACE(start);
            startWindow(false);
            ASSERT_NO_FATAL_FAILURE(expectRealPlaces());
            for (const auto& volume : m_catalogue->volumes())
                EXPECT_EQ(volume->online(), isRealDisk(*volume)) << volume->description().toStdString();
            test::saveScreenshot(window.get(), QStringLiteral("ghost_disk_mended"));
            window.reset();
            ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
            m_catalogue->stopSearch();
        }
    }
}

// A disk of its own (its own marker) last seen where a second mount of a
// folder of Alpha now is: the catalogue keeps it and its library as they
// were, offline, not taken for Alpha.
TEST_F(WindowMediaRealPlacesTest, ADiskOfItsOwnLastSeenWhereASecondMountNowIsStays)
{
    const QString point = folder->mountPoint();
    ASSERT_TRUE(folder->unmount());
    auto spare = ScratchMount::ext4(QStringLiteral("Spare"), QStringLiteral("Spare"), 16);
    ASSERT_TRUE(spare && spare->remount(point));
    const LibraryFixture spareLib(point, QStringLiteral("Spare Lib"), libraryID(31));
    startWindow(false);
    ASSERT_EQ(window->sourcesController()->addPaths({ spareLib.path(), gammaPath }), 2);
    ASSERT_TRUE(waitUntil([&] { return libraryAt(spareLib.path()) && libraryAt(gammaPath); }));
    window.reset();
    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    m_catalogue->stopSearch();
    ASSERT_TRUE(spare->unmount());
    folder = BindMount::make(alpha->filePath(QStringLiteral("Projects")), point, true);
    ASSERT_TRUE(folder);

    startWindow(false);
    ASSERT_TRUE(waitUntil([&] { return !m_catalogue->isLoading(); }));
    QTest::qWait(500);
    std::shared_ptr<VolumeInstance> kept;
    for (const auto& volume : m_catalogue->volumes())
        kept = volume->displayName() == QStringLiteral("Spare") ? volume : kept;
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->online());
    QStringList libraries;
    for (const auto& item : kept->rootItems()) {
        if (std::dynamic_pointer_cast<LibraryInstance>(item))
            libraries << item->pathFromMountPoint();
    }
    EXPECT_EQ(libraries, QStringList { QStringLiteral("/Spare Lib.fcpbundle") });
    EXPECT_EQ(volumesNamed(QStringLiteral("Alpha")), 1);
}

// Original media of a library on Alpha, on Bravo, a disk that comes and goes:
// Bravo holds a library of its own, and a media file that Omega, a library
// on Alpha, links to.
class WindowMediaDisksTest : public WindowRealPlacesTest {
protected:
    void SetUp() override
    {
        WindowRealPlacesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        test::FixtureFiles::writeSparseFile(shot(), 200'000);
        LibraryFixture(bravo->filePath(QStringLiteral("Archive")), QStringLiteral("Echo"), libraryID(41));
    }

    QString shot() const { return bravo->filePath(QStringLiteral("Media/shot.mov")); }

    // A library on Alpha whose event links to each target under its name.
    void addLibrary(const QString& name, int id, const std::map<QString, QString>& links)
    {
        LibraryFixture library(alpha->filePath(QStringLiteral("Clients")), name, libraryID(id));
        test::EventFixture day = library.addEvent(QStringLiteral("Day 1"));
        for (const auto& [link, target] : links)
            day.addOriginalLink(link, target);
    }

    // Each disk of the catalogue as "name online|offline".
    QStringList disks() const
    {
        QStringList listed;
        for (const auto& volume : m_catalogue->volumes())
            listed << volume->displayName() + (volume->online() ? QStringLiteral(" online") : QStringLiteral(" offline"));
        listed.sort();
        return listed;
    }

    // Each external media row as "library: disk present (its size)|offline|missing: its files' paths".
    QStringList media() const
    {
        QStringList listed;
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto group
                = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(model.rootItemAt(model.index(row, 0)));
            if (!group)
                continue;
            QStringList paths;
            for (const auto& reference : group->fileReferences()) {
                const auto file = reference->physicalFile();
                paths << (file ? file->fullPath() : QStringLiteral("?"));
            }
            paths.sort();
            const auto library = group->library();
            const auto volume = group->volume();
            const QString state = group->normalState()
                ? QStringLiteral("present (%1)").arg(group->totalSize())
                : group->offlineState() ? QStringLiteral("offline")
                                        : QStringLiteral("missing");
            listed << (library ? library->displayName() : QStringLiteral("?")) + QStringLiteral(": ")
                    + (volume ? volume->displayName() : QStringLiteral("?")) + u' ' + state + QStringLiteral(": ")
                    + paths.join(QStringLiteral(", "));
        }
        listed.sort();
        return listed;
    }

    // The libraries as "disk: path from its mount point" (an offline one has no path of its own).
    QStringList libraries() const
    {
        QStringList listed;
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                if (std::dynamic_pointer_cast<LibraryInstance>(item))
                    listed << volume->displayName() + QStringLiteral(": ") + item->pathFromMountPoint();
            }
        }
        listed.sort();
        return listed;
    }

    struct Expected {
        QStringList disks;
        QStringList media;
        QStringList libraries;
    };

    bool shows(const Expected& expected) const
    {
        return !m_catalogue->isLoading() && disks() == expected.disks && media() == sorted(expected.media)
            && libraries() == sorted(expected.libraries);
    }

    std::string shown() const
    {
        return (disks().join(u'\n') + u'\n' + media().join(u'\n') + u'\n' + libraries().join(u'\n')).toStdString();
    }

    // The window comes to show that, within timeoutMs, and still does a while later.
    void expect(const Expected& expected, int timeoutMs = test::DeadlineMs)
    {
        ASSERT_TRUE(waitUntil([&] { return shows(expected); }, timeoutMs)) << shown();
        QTest::qWait(1500);
        EXPECT_TRUE(shows(expected)) << shown();
    }
};

// Bravo is not mounted at the first start, its mount folder made at mount
// time and removed at unmount (as desktops do), or left in place (a fixed
// mount point): the media waits for Bravo, and no disk is made for the
// folders above it. Bravo mounted while running, and again after a restart,
// unmounted, and after a restart: at each step only the two disks, the
// media on Bravo at its real path.
class WindowMediaDiskMountedLaterTest : public WindowMediaDisksTest, public ::testing::WithParamInterface<bool> {
};

TEST_P(WindowMediaDiskMountedLaterTest, MediaWaitsForItsDiskAndIsOnItOnceMounted)
{
    const bool folderKept = GetParam();
    addLibrary(QStringLiteral("Omega"), 42, { { QStringLiteral("shot.mov"), shot() } });
    const QString point = bravo->mountPoint();
    const auto unmountBravo = [&] { return bravo->unmount() && (folderKept || QDir().rmdir(point)); };
    const auto mountBravo = [&] { return QDir().mkpath(point) && bravo->remount(point); };
    ASSERT_TRUE(unmountBravo());
    const QStringList bravoLibrary { QStringLiteral("Bravo: /Archive/Echo.fcpbundle") };
    const QStringList alphaLibraries { QStringLiteral("Alpha: /Clients/Gamma Lib.fcpbundle"),
        QStringLiteral("Alpha: /Clients/Omega.fcpbundle") };
    const Expected away { { QStringLiteral("Alpha online"), QStringLiteral("Bravo offline") },
        { QStringLiteral("Omega: Bravo offline: ") + shot() }, alphaLibraries };
    const Expected there { { QStringLiteral("Alpha online"), QStringLiteral("Bravo online") },
        { QStringLiteral("Omega: Bravo present (200000): ") + shot() }, alphaLibraries + bravoLibrary };
    const Expected gone { away.disks, away.media, there.libraries };

    startWindow();
    {
        SCOPED_TRACE("first start, Bravo not mounted");
        ASSERT_NO_FATAL_FAILURE(expect(away));
    }
    test::saveScreenshot(window.get(), QStringLiteral("media_disk_away"));
    ASSERT_TRUE(mountBravo());
    {
        SCOPED_TRACE("Bravo mounted");
        ASSERT_NO_FATAL_FAILURE(expect(there));
    }
    test::saveScreenshot(window.get(), QStringLiteral("media_disk_mounted"));
    {
        SCOPED_TRACE("a restart");
        restart();
        ASSERT_NO_FATAL_FAILURE(expect(there));
    }
    ASSERT_TRUE(unmountBravo());
    {
        SCOPED_TRACE("Bravo unmounted");
        ASSERT_NO_FATAL_FAILURE(expect(gone));
    }
    {
        SCOPED_TRACE("a restart without Bravo");
        restart();
        ASSERT_NO_FATAL_FAILURE(expect(gone));
    }
}

INSTANTIATE_TEST_SUITE_P(MountFolder, WindowMediaDiskMountedLaterTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kept" : "MadeAtMount"; });

// Omega links to a file in Alpha's empty folder "shots"; Sigma to the same
// file in Bravo's "shots", which is later mounted on Alpha's (a bind mount):
// the media is then on Bravo for both, also after a restart; the bind gone,
// Omega's link leads nowhere and its media reads missing within seconds, on
// Alpha where its link leads.
TEST_F(WindowMediaDisksTest, MediaInAFolderMountedLaterIsOnTheDiskMountedThere)
{
    const QString shots = alpha->filePath(QStringLiteral("shots"));
    const QString bound = bravo->filePath(QStringLiteral("shots/y.mov"));
    ASSERT_TRUE(QDir().mkpath(shots));
    test::FixtureFiles::writeSparseFile(bound, 300'000);
    addLibrary(QStringLiteral("Omega"), 42, { { QStringLiteral("y.mov"), shots + QStringLiteral("/y.mov") } });
    addLibrary(QStringLiteral("Sigma"), 43, { { QStringLiteral("y.mov"), bound } });
    const QStringList disks { QStringLiteral("Alpha online"), QStringLiteral("Bravo online") };
    const QStringList libraries { QStringLiteral("Alpha: /Clients/Gamma Lib.fcpbundle"),
        QStringLiteral("Alpha: /Clients/Omega.fcpbundle"), QStringLiteral("Alpha: /Clients/Sigma.fcpbundle"),
        QStringLiteral("Bravo: /Archive/Echo.fcpbundle") };
    const Expected apart { disks,
        { QStringLiteral("Omega: Alpha missing: ") + shots + QStringLiteral("/y.mov"),
            QStringLiteral("Sigma: Bravo present (300000): ") + bound },
        libraries };
    const Expected joined { disks,
        { QStringLiteral("Omega: Bravo present (300000): ") + bound, QStringLiteral("Sigma: Bravo present (300000): ") + bound },
        libraries };

    startWindow();
    {
        SCOPED_TRACE("first start, no bind");
        ASSERT_NO_FATAL_FAILURE(expect(apart));
    }
    auto bind = BindMount::make(bravo->filePath(QStringLiteral("shots")), shots, false);
    ASSERT_TRUE(bind);
    {
        SCOPED_TRACE("bound");
        ASSERT_NO_FATAL_FAILURE(expect(joined));
    }
    {
        SCOPED_TRACE("a restart");
        restart();
        ASSERT_NO_FATAL_FAILURE(expect(joined));
    }
    ASSERT_TRUE(bind->unmount());
    {
        SCOPED_TRACE("the bind gone");
        ASSERT_NO_FATAL_FAILURE(expect(apart, test::patience(10000)));
    }
    {
        SCOPED_TRACE("a restart");
        restart();
        ASSERT_NO_FATAL_FAILURE(expect(apart));
    }
}

// A catalogue that holds Omega's media on Spare, a disk where it does not
// lie (reached through a link on Spare into Bravo, taken as given): it loads
// with the media on Bravo, and Spare, which held nothing else, leaves.
TEST_F(WindowMediaDisksTest, ACatalogueHoldingMediaOnAnotherDiskLoadsWithItWhereItLies)
{
    auto spare = ScratchMount::ext4(QStringLiteral("Spare"), QStringLiteral("Spare"), 16);
    ASSERT_TRUE(spare);
    ASSERT_TRUE(QFile::link(bravo->filePath(QStringLiteral("Media")), spare->filePath(QStringLiteral("media"))));
    const QString given = spare->filePath(QStringLiteral("media/shot.mov"));
    addLibrary(QStringLiteral("Omega"), 42, { { QStringLiteral("shot.mov"), given } });
    const Expected real { { QStringLiteral("Alpha online"), QStringLiteral("Bravo online") },
        { QStringLiteral("Omega: Bravo present (200000): ") + shot() },
        { QStringLiteral("Alpha: /Clients/Gamma Lib.fcpbundle"), QStringLiteral("Alpha: /Clients/Omega.fcpbundle"),
            QStringLiteral("Bravo: /Archive/Echo.fcpbundle") } };
    startWindow();
    ASSERT_NO_FATAL_FAILURE(expect(real));

    // The media as a catalogue that took paths as given held it.
    const auto omega = libraryAt(alpha->filePath(QStringLiteral("Clients/Omega.fcpbundle")));
    ASSERT_TRUE(omega && omega->events().size() == 1);
    const auto event = omega->events().front();
    const auto held = event->externalMedia().references(ExternalFileType::Original);
    ASSERT_EQ(held.size(), 1u);
    const auto spareVolume = m_catalogue->createOrReturnVolumeForPath(spare->mountPoint());
    ASSERT_TRUE(spareVolume);
    const auto wrong = ExternalFileReference::createForExternalOriginal(given, spareVolume);
    ASSERT_TRUE(wrong);
    wrong->setEvent(event);
    wrong->setInternalLeafName(QStringLiteral("shot.mov"));
    wrong->setFoundDuringScan(true);
    event->externalMedia().setReferences(ExternalFileType::Original, { wrong });
    held.front()->physicalFile()->removeExternalFileReference(*held.front());
    window.reset();
    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    m_catalogue->stopSearch();

    // As saved, then as the first load saved it again.
    for (const char* start : { "first start", "next start" }) {
        SCOPED_TRACE(start);
        startWindow();
        ASSERT_NO_FATAL_FAILURE(expect(real));
        window.reset();
        ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
        m_catalogue->stopSearch();
    }
}

// Links in "Original Media" to what is no media file: the start-up disk's
// root, a folder through a second mount of it, the home folder and the
// catalogue file. No disk is made (so none crawled) for them, and no folder
// is taken for a media file; the media file beside them is listed.
TEST_F(WindowMediaDisksTest, LinksToWhatIsNoMediaMakeNoDiskAndNoMedia)
{
    auto rootMount = BindMount::make(QStringLiteral("/"), alpha->scratchFolder(QStringLiteral("RootMount")), true);
    ASSERT_TRUE(rootMount);
    addLibrary(QStringLiteral("Omega"), 42,
        { { QStringLiteral("root.mov"), QStringLiteral("/") }, { QStringLiteral("usr.mov"), rootMount->filePath(QStringLiteral("usr")) },
            { QStringLiteral("home.mov"), QDir::homePath() },
            { QStringLiteral("catalogue.mov"), m_data.filePath(CatalogueFile::FileName) },
            { QStringLiteral("shot.mov"), shot() } });
    const Expected expected { { QStringLiteral("Alpha online"), QStringLiteral("Bravo online") },
        { QStringLiteral("Omega: Bravo present (200000): ") + shot() },
        { QStringLiteral("Alpha: /Clients/Gamma Lib.fcpbundle"), QStringLiteral("Alpha: /Clients/Omega.fcpbundle"),
            QStringLiteral("Bravo: /Archive/Echo.fcpbundle") } };
    // Twice: the catalogue file is there at the second start.
    for (const char* start : { "first start", "next start" }) {
        SCOPED_TRACE(start);
        if (window)
            restart();
        else
            startWindow();
        ASSERT_NO_FATAL_FAILURE(expect(expected));
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& file : VolumePhysicalMedia::of(volume)->externalMediaGroup()->physicalFiles())
                EXPECT_TRUE(QFileInfo(file->fullPath()).isFile()) << file->fullPath().toStdString();
        }
    }
}

} // namespace
} // namespace qy
