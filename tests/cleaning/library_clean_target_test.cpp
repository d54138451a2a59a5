/*
 * Runs LibraryCleanTarget on a library fixture with two events and follows one clean from the
 * choices set on the model to the files on disk. The target takes its rules for optimized media
 * from RecordingServices, which also notes each event it is asked to rescan. Afterwards the test
 * compares the report, the files, the cleared choices, the notifications and the rescans.
 */
#include "cleaning/event_cleaning_services.h"
#include "cleaning/library_clean_target.h"
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using K = GeneratedMediaKind;

class RecordingServices : public EventCleaningServices {
public:
    // The record is keyed by kept, the file name without its extension, and this is what spares
    // kept.mov. gone.mov has no record and is therefore removed.
    HQMediaRecords hqMediaWithoutInternalOriginal(const EventInstance&) const override
    {
        HQMediaRecords records;
        records.insert("kept", { true, "missing", 10 });
        return records;
    }
    // With no outside references, the missing original named in the record cannot be found
    // elsewhere.
    std::vector<OriginalReference> externalOriginalReferences(const EventInstance&) const override { return {}; }
    void rescanEvent(const std::shared_ptr<EventInstance>& event) override { rescanned.push_back(event); }
    std::vector<std::shared_ptr<EventInstance>> rescanned;
};

// A library's clean goes through its events inside the bundle, clears every
// choice, tells the rows and has each event measured again once.
TEST(LibraryCleanTarget, CleansEveryEventAndClearsItsChoices)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // Sends the trash into the temporary directory, where the clip.mov check below looks for it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    test::LibraryFixture fixture(dir.path(), "Trip");
    for (const char* name : { "Day 1", "Day 2" }) {
        test::EventFixture event = fixture.addEvent(name);
        event.addProxyMedia("clip.mov", 10);
        event.addOptimizedMedia("gone.mov", 10);
        event.addOptimizedMedia("kept.mov", 10);
        event.addOriginalMedia("clip.mov", 10);
    }
    auto volume = std::make_shared<test::FakeVolume>(dir.path(), "Studio");
    // The volume is mounted at the temporary directory, so the library gets its path relative to
    // that: mid cuts off the directory's own length and leaves the leading slash.
    auto library = LibraryInstance::create(fixture.path().mid(dir.path().size()), volume);
    ASSERT_EQ(library->events().size(), 2u);
    for (const auto& event : library->events()) {
        event->setCanDelete(K::Proxy, true);
        event->setCanDelete(K::HQ, true);
        event->setShouldDelete(K::Proxy, 1);
        event->setShouldDelete(K::HQ, 1);
    }
    auto services = std::make_shared<RecordingServices>();
    LibraryCleanTarget target(library, services);
    EXPECT_EQ(target.catalogueBundlePath(), library->fullPath());

    CleaningTallies tallies;
    target.addToTallies(tallies);
    EXPECT_TRUE(tallies.canTrashItems);

    // Created after the choices are set, so the updates counted below come from the clean and not
    // from the setters above.
    test::NotificationRecorder recorder;
    const DisposalReport report = target.clean(false, false, {});
    // Each event loses clip.mov and gone.mov and keeps kept.mov, which over two events makes 4
    // removed and 2 kept. The original media are in neither count.
    EXPECT_EQ(report.removed.size(), 4);
    EXPECT_EQ(report.kept.size(), 2);
    // Both events send a clip.mov to the same trash, so only one can hold this plain name; the
    // check asks for that one.
    EXPECT_TRUE(QFile::exists(dir.filePath("data/Trash/files/clip.mov")));
    for (const auto& event : library->events()) {
        SCOPED_TRACE(event->displayName().toStdString());
        EXPECT_FALSE(QFile::exists(event->fullPath() + "/Transcoded Media/Proxy Media/clip.mov"));
        EXPECT_FALSE(QFile::exists(event->fullPath() + "/Transcoded Media/High Quality Media/gone.mov"));
        EXPECT_TRUE(QFile::exists(event->fullPath() + "/Transcoded Media/High Quality Media/kept.mov"));
        EXPECT_TRUE(QFile::exists(event->fullPath() + "/Original Media/clip.mov"));
        for (K kind : kGeneratedMediaKinds)
            EXPECT_FALSE(isChosen(event->shouldDelete(kind)));
        EXPECT_GE(recorder.count(ModelNotifications::RootItemUpdated, event.get()), 1);
    }
    EXPECT_EQ(services->rescanned.size(), 2u);
    EXPECT_FALSE(library->canDoClean());
    qputenv("XDG_DATA_HOME", savedDataHome);
}

} // namespace
} // namespace qy
