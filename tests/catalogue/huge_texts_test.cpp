// A library whose own files hold huge texts (names, notes, keywords,
// identifiers and paths in its event and project databases and property
// lists) is catalogued with those texts bounded: the catalogue stays small
// enough to be read again, and each file's cuts are logged once, by path.

#include "catalogue/catalogue.h"

#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "logging/lg_log.h"
#include "logging/recording_logger.h"
#include "model/bundle_layout.h"
#include "model/catalogue_text.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/volume_instance.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace qy {
namespace {

using test::EventFixture;
using test::LibraryFixture;
using test::ScratchMount;
using test::ShareEntry;
using test::waitUntil;
using Limits = CatalogueText;

// Must be longer than each limit the test compares with: left() gives back the whole text when the
// limit is larger, so the checks at the end would then pass with nothing cut.
constexpr qsizetype kHuge = 3'000'000;

// Each field gets its own letter (i, n, o, p, t), so a text that ends up in the wrong field fails
// its comparison.
QString huge(char letter)
{
    return QString(kHuge, QLatin1Char(letter));
}

// Root items can be of other types, so the cast picks out the first library. Null means none is
// there yet, which the wait below relies on.
std::shared_ptr<LibraryInstance> onlyLibrary(const Catalogue& catalogue)
{
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                return library;
        }
    }
    return nullptr;
}

// The inner loop returns on its first pass: this is the first project of the first event that has
// one, or null.
std::shared_ptr<ProjectInstance> onlyProject(const LibraryInstance& library)
{
    for (const auto& event : library.events()) {
        for (const auto& project : event->projectList().projects())
            return project;
    }
    return nullptr;
}

TEST(HugeTexts, AreBoundedInTheCatalogueWhichReloads)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the catalogue is tested on real mounts, which need root";
    Catalogue::registerArchiveClasses();
    auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);
    auto disk = ScratchMount::ext4("Huge", "Huge", 160);
    ASSERT_TRUE(disk);

    LibraryFixture fixture(disk->filePath(QStringLiteral("Edit")), QStringLiteral("Hostile"));
    fixture.writeSettings({ { QStringLiteral("libraryID"), huge('i') } });
    EventFixture event = fixture.addEvent(QStringLiteral("Day 1"));
    const QString identifier = QStringLiteral("7E3D0C11-0D3B-4C5E-8F2A-5A1B2C3D4E5F");
    {
        auto db = event.openDatabase();
        QStringList keywords;
        // Too many keywords as well as long ones: "keyword 7 " is 10 characters, 2000 once
        // repeated, and the whole list comes to nearly 5 million.
        for (int i = 0; i < 2000; ++i)
            keywords << QStringLiteral("keyword %1 ").arg(i).repeated(200);
        db->addClip(QStringLiteral("clip.mov"), huge('n'), huge('o'), keywords);
        // 5 x 1000 + 8 = 5008 characters, more than the 4096 bytes Linux allows a path. This clip
        // must be missing from the reloaded details, leaving only clip.mov.
        db->addClip(QStringLiteral("deep/").repeated(1000) + QStringLiteral("clip.mov"), QStringLiteral("Deep"));
    }
    EventFixture project = event.addProject(QStringLiteral("Cut"));
    project.openDatabase()->addProjectDescription(QStringLiteral("{{0/2400s, 3600/2400s}}"), QStringLiteral("{1920, 1080}"),
        QStringLiteral("{100, 2500}"), identifier, huge('p'));
    ShareEntry share;
    // Starts with the identifier given to the project above; the share is later looked for among
    // that project's exports.
    share.sourceFP = identifier + QStringLiteral(" 1");
    share.title = huge('t');
    share.fullDate = QDateTime::currentDateTimeUtc();
    event.addShare({ share });
    const QString eventDatabase = event.path() + QLatin1Char('/') + BundleLayout::EventDatabase;

    QTemporaryDir data;
    QString catalogueFile;
    {
        auto catalogue = Catalogue::create(data.path());
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        // The library is added by its path, so no search has to be started.
        ASSERT_TRUE(catalogue->createOrReturnItemAtPath(fixture.path(), true));
        // Read once the event's scan has read its databases and shares.
        ASSERT_TRUE(waitUntil(
            [&] {
                // Looked up afresh on each poll, since library and project appear only as the scan
                // proceeds. A project that was found proves there is an event, so front() is
                // reached only when the list has one. Each clause waits for a different text;
                // saving earlier could store a catalogue without it.
                const auto library = onlyLibrary(*catalogue);
                const auto cut = library ? onlyProject(*library) : nullptr;
                return cut && !cut->notes().isEmpty() && !cut->exports().isEmpty()
                    && !library->events().front()->clipDetails().isEmpty() && !library->libraryID().isEmpty();
            }));
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
        catalogueFile = catalogue->savedLibrariesLocation();
    }
    EXPECT_LT(QFileInfo(catalogueFile).size(), 2 * Limits::MaxFileLength);

    // A second catalogue on the same data folder. The library is not added by path again and
    // nothing is waited for, so what follows has to come from the saved file.
    auto reloaded = Catalogue::create(data.path());
    ASSERT_TRUE(reloaded->loadLibraries());
    reloaded->resumeDiskQueues();
    EXPECT_TRUE(reloaded->unreadableCatalogueKeptAs().isEmpty());
    const auto library = onlyLibrary(*reloaded);
    ASSERT_TRUE(library);
    // A cut keeps the beginning of the text. The letters are ASCII, so characters and UTF-8 bytes
    // count the same here.
    EXPECT_EQ(library->libraryID(), huge('i').left(Limits::MaxNameLength));
    const QVariantMap details = library->events().front()->clipDetails();
    EXPECT_EQ(details.size(), 1) << "a path longer than a path can be is left out";
    const QVariantMap clip = details.value(QStringLiteral("clip.mov")).toMap();
    EXPECT_EQ(clip.value(QStringLiteral("displayName")).toString(), huge('n').left(Limits::MaxNameLength));
    EXPECT_EQ(clip.value(QStringLiteral("notes")).toString(), huge('o').left(Limits::MaxNoteLength));
    // Only the number of keywords is checked, not the length of each.
    EXPECT_EQ(clip.value(QStringLiteral("keywords")).toStringList().size(), Limits::MaxElements);
    const auto cut = onlyProject(*library);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->notes(), huge('p').left(Limits::MaxNoteLength));
    ASSERT_EQ(cut->exports().size(), 1);
    // A share's title is held to the limit for notes, not the shorter-text limit used for a clip's
    // display name.
    EXPECT_EQ(cut->exports().front().toMap().value(QStringLiteral("title")).toString(), huge('t').left(Limits::MaxNoteLength));

    // Each file with cuts is named once in the log, not once per text.
    LGLog::flushLog();
    // Removed only after the flush, or lines still waiting would not reach this logger.
    LGLog::removeLogger(logger);
    const QStringList lines = logger->texts();
    for (const QString& file : { eventDatabase, fixture.path() + QLatin1Char('/') + BundleLayout::SettingsPlist }) {
        // The logger listened through both catalogues, so lines from the first scan and from any
        // read after the reload are counted together.
        const QStringList naming = lines.filter(file);
        EXPECT_GE(naming.size(), 1) << file.toStdString();
        EXPECT_LE(naming.size(), 2) << file.toStdString() << " (once per read of it)";
    }
}

} // namespace
} // namespace qy
