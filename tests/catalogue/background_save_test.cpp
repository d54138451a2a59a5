// The catalogue's saves take its values and write them in the background:
// the main loop goes on meanwhile, changing the catalogue, and what is left
// on disk is complete and the newest, whether the last save was a background
// one or the one written at quit.

#include "catalogue/catalogue.h"

#include "model/event_instance.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::waitUntil;

// Large enough for a save to be written over many turns of the main loop.
constexpr int kLibraries = 300;
constexpr int kEventsPerLibrary = 20;

class BackgroundSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Catalogue::registerArchiveClasses();
        QDir().mkpath(m_disk.filePath(QStringLiteral("Unmounted")));
    }

    // Libraries on a disk that is not mounted (below an empty folder, so
    // they belong to no mounted volume): nothing for the catalogue to read,
    // and no scan of the system disk whose finds would ask for more saves.
    QString folder() const { return m_disk.filePath(QStringLiteral("Unmounted/Edit/")); }
    void addLibrary(Catalogue& catalogue, const QString& name) const
    {
        const auto library = std::dynamic_pointer_cast<LibraryInstance>(
            catalogue.createOrReturnItemAtPath(folder() + name + QStringLiteral(".fcpbundle"), true));
        ASSERT_TRUE(library);
        for (int e = 0; e < kEventsPerLibrary; ++e)
            library->addEvent(EventInstance::create(QStringLiteral("/Day %1").arg(e), library));
    }

    std::shared_ptr<Catalogue> largeCatalogue()
    {
        auto catalogue = Catalogue::create(m_data.path());
        for (int i = 0; i < kLibraries; ++i)
            addLibrary(*catalogue, QStringLiteral("Library %1").arg(i));
        catalogue->setSaveDelay(0, 0);
        return catalogue;
    }

    // The test's libraries in a catalogue (loaded, their disk's mount point is not known).
    static std::vector<std::shared_ptr<LibraryInstance>> librariesOf(const Catalogue& catalogue)
    {
        std::vector<std::shared_ptr<LibraryInstance>> found;
        for (const auto& volume : catalogue.volumes()) {
            for (const auto& item : volume->rootItems()) {
                const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
                if (library && library->pathFromMountPoint().startsWith(QLatin1String("/Edit/")))
                    found.push_back(library);
            }
        }
        return found;
    }

    std::shared_ptr<Catalogue> savedCatalogue() const
    {
        auto catalogue = Catalogue::create(m_data.path());
        EXPECT_TRUE(catalogue->loadLibraries());
        return catalogue;
    }

    // The libraries of the catalogue on disk, by their path.
    QStringList savedLibraries() const
    {
        QStringList paths;
        for (const auto& library : librariesOf(*savedCatalogue())) {
            paths.append(library->pathFromMountPoint());
            EXPECT_EQ(library->events().size(), size_t(kEventsPerLibrary));
        }
        return paths;
    }

    QString savingPath() const { return m_data.filePath(QStringLiteral("libraries.plist.saving")); }

    QTemporaryDir m_data;
    QTemporaryDir m_disk;
};

TEST_F(BackgroundSaveTest, TheMainLoopTurnsWhileASaveIsWrittenAndTheSavedCatalogueLoads)
{
    auto catalogue = largeCatalogue();
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start();

    catalogue->saveLibraries();
    ASSERT_TRUE(waitUntil([&] { return catalogue->savesWritten() == 1; }));
    // Written on the main thread, the save would have let it turn once or twice.
    EXPECT_GT(turns, 10);
    EXPECT_FALSE(QFile::exists(savingPath()));
    EXPECT_EQ(savedLibraries().size(), kLibraries);
}

// A library added while a save is written is in the catalogue left on disk:
// the older save never lands after the newer one.
TEST_F(BackgroundSaveTest, ASaveAskedForWhileOneIsWrittenLeavesTheNewestCatalogue)
{
    const struct {
        const char* name;
        bool atQuit; // the second save is the one quitting writes
    } cases[] = { { "a second background save", false }, { "the save at quit", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_data.filePath(QStringLiteral("libraries.plist")));
        auto catalogue = largeCatalogue();
        catalogue->saveLibraries();
        // The first save's values are taken on the next turn; it is being written after it.
        QTest::qWait(20);
        addLibrary(*catalogue, QStringLiteral("Late"));
        if (c.atQuit) {
            ASSERT_TRUE(catalogue->saveLibrariesImmediately());
        } else {
            catalogue->saveLibraries();
            QTest::qWait(20);
        }
        catalogue->waitForSaves();
        EXPECT_FALSE(QFile::exists(savingPath()));
        const QStringList saved = savedLibraries();
        EXPECT_EQ(saved.size(), kLibraries + 1);
        EXPECT_EQ(saved.filter(QStringLiteral("/Edit/Late.fcpbundle")).size(), 1);
    }
}

// The main thread adds and removes libraries and events and edits notes
// while saves take the values; the last save holds the catalogue as it ends.
// (Under the thread sanitizer this is also where a value read without its
// lock would show.)
TEST_F(BackgroundSaveTest, ChangesMadeWhileSavesTakeTheValuesEndInTheLastSave)
{
    auto catalogue = largeCatalogue();
    catalogue->saveLibraries();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; catalogue->savesWritten() < 4 && clock.elapsed() < 60'000; ++round) {
        const auto all = librariesOf(*catalogue);
        const auto& library = all[size_t(round) % all.size()];
        library->setNotes(QStringLiteral("Round %1").arg(round));
        if (round % 3 == 0)
            library->removeEvent(library->events().front());
        else
            library->addEvent(EventInstance::create(QStringLiteral("/Extra %1").arg(round), library));
        if (round % 5 == 0)
            addLibrary(*catalogue, QStringLiteral("Late %1").arg(round));
        if (round % 7 == 0) {
            for (const auto& volume : catalogue->volumes())
                volume->removeRootItem(all[(size_t(round) * 13) % all.size()]);
        }
        catalogue->saveLibraries();
        QTest::qWait(1);
    }
    ASSERT_GE(catalogue->savesWritten(), 4) << "the saves did not overlap the changes";

    const int before = catalogue->savesWritten();
    catalogue->saveLibraries();
    ASSERT_TRUE(waitUntil([&] { return catalogue->savesWritten() > before; }));
    catalogue->waitForSaves();
    const auto described = [](const std::vector<std::shared_ptr<LibraryInstance>>& libraries) {
        QStringList lines;
        for (const auto& library : libraries) {
            QStringList events;
            for (const auto& event : library->events())
                events.append(event->pathFromLibrary());
            events.sort();
            lines.append(library->pathFromMountPoint() + ' ' + library->notes() + ' ' + events.join(','));
        }
        lines.sort();
        return lines;
    };
    EXPECT_EQ(described(librariesOf(*savedCatalogue())), described(librariesOf(*catalogue)));
}

} // namespace
} // namespace qy
