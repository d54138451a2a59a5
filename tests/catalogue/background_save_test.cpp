// The catalogue's saves take its values on the main thread and write them in
// the background: the main loop goes on meanwhile, and what is left on disk
// is complete and the newest, whether the last save was a background one or
// the one written at quit.

#include "catalogue/catalogue.h"

#include "model/event_instance.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "volumes/volume_instance.h"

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
    void SetUp() override { Catalogue::registerArchiveClasses(); }

    // Libraries on a disk that is not mounted: nothing for the catalogue to read.
    static void addLibrary(Catalogue& catalogue, const QString& name)
    {
        const auto library = std::dynamic_pointer_cast<LibraryInstance>(catalogue.createOrReturnItemAtPath(
            QStringLiteral("/mnt/quillory-test-absent/Edit/%1.fcpbundle").arg(name), true));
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

    // The libraries of the catalogue on disk, by their path.
    QStringList savedLibraries() const
    {
        auto catalogue = Catalogue::create(m_data.path());
        EXPECT_TRUE(catalogue->loadLibraries());
        QStringList paths;
        for (const auto& volume : catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(item)) {
                    paths.append(library->pathFromMountPoint());
                    EXPECT_EQ(library->events().size(), size_t(kEventsPerLibrary));
                }
            }
        }
        return paths;
    }

    QString savingPath() const { return m_data.filePath(QStringLiteral("libraries.plist.saving")); }

    QTemporaryDir m_data;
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

} // namespace
} // namespace qy
