/*
 * Puts a volume through a series of changes to links, files, libraries and disks and checks after
 * each that its external-media groups match a simple model. The model is computed anew from the
 * volume's physical files, while the groups shown are read from its root items; both are reduced
 * to the same comparable value. Each step makes its change, waits for queued work and then has the
 * volume rebuild its groups. Group items are also compared by address with those of the step
 * before, to show that a change leaves the groups of unaffected libraries in place.
 */
#include "catalogue/catalogue.h"

#include "fixtures/event_fixture.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/bundle_layout.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/external_media_world.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace qy {
namespace {

using test::EventFixture;
using test::eventNamed;
using test::scanLinks;
using test::LibraryFixture;
using test::ScratchMount;

// One external-media group: its library (empty for the volume-wide groups),
// whether its files are missing, its references and its size.
struct GroupContents {
    QString library;
    bool missing = false;
    // References are compared by address, so two values can be equal only if they speak of the
    // very same reference objects, not of similar ones.
    std::set<const void*> references;
    uint64_t totalSize = 0;
    bool operator==(const GroupContents& other) const = default;
    // The order has no meaning of its own; std::set needs one, and it covers the same fields as
    // the equality so that groups differing in any of them stay apart.
    bool operator<(const GroupContents& other) const
    {
        return std::tie(library, missing, references, totalSize)
            < std::tie(other.library, other.missing, other.references, other.totalSize);
    }
};

// Lets a failed comparison print the groups in readable form. References are given as a count,
// since their addresses would say little.
std::ostream& operator<<(std::ostream& out, const GroupContents& group)
{
    return out << "{" << qPrintable(group.library) << (group.missing ? " missing" : " present") << ", "
               << group.references.size() << " references, " << group.totalSize << " bytes}";
}

// The groups made from scratch from the volume's files, as the outline must show them.
std::set<GroupContents> fromScratch(VolumeInstance& volume, bool grouping)
{
    std::map<std::pair<QString, bool>, GroupContents> groups;
    std::map<std::pair<QString, bool>, std::set<const void*>> files;
    const auto originals = VolumePhysicalMedia::of(volume.shared_from_this())->externalMediaGroup();
    for (const auto& file : originals->physicalFiles()) {
        for (const auto& reference : file->externalFileReferences()) {
            const auto event = reference->event();
            const auto library = event ? event->library() : nullptr;
            // A reference whose event or library is gone belongs to no group.
            if (!library)
                continue;
            const std::pair key { grouping ? library->uuid() : QString(), file->missing() };
            GroupContents& group = groups[key];
            group.library = key.first;
            group.missing = key.second;
            group.references.insert(reference.get());
            // A file adds its size once per group, however many links lead to it. shared.mov,
            // linked from two events of library A, gives that group two references but 16000
            // bytes, not 32000; library B's group counts the 16000 again.
            if (files[key].insert(file.get()).second)
                group.totalSize += file->fileSize();
        }
    }
    std::set<GroupContents> made;
    for (const auto& [key, group] : groups)
        made.insert(group);
    return made;
}

std::vector<std::shared_ptr<ExternalMediaGroupInstance>> groupItems(const VolumeInstance& volume)
{
    std::vector<std::shared_ptr<ExternalMediaGroupInstance>> items;
    for (const auto& item : volume.rootItems()) {
        if (auto group = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(item))
            items.push_back(group);
    }
    return items;
}

// Reads the group items back into the form used by the model. The file count an item reports is
// the number of its references, so a file linked twice counts as two.
std::set<GroupContents> shown(const VolumeInstance& volume)
{
    std::set<GroupContents> groups;
    for (const auto& item : groupItems(volume)) {
        GroupContents group;
        group.library = item->library() ? item->library()->uuid() : QString();
        group.missing = item->missing();
        for (const auto& reference : item->fileReferences())
            group.references.insert(reference.get());
        group.totalSize = item->totalSize();
        EXPECT_EQ(item->numFiles(), int64_t(group.references.size()));
        groups.insert(group);
    }
    return groups;
}

class ExternalMediaGroupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips before the catalogue is created, so the test body does not run where disks cannot
        // be mounted.
        if (!ScratchMount::available())
            GTEST_SKIP() << "needs root to mount the disks";
        Catalogue::registerArchiveClasses();
        catalogue = Catalogue::create(data.path());
        CatalogueRegistry::setShared(catalogue);
    }
    void TearDown() override { CatalogueRegistry::setShared(nullptr); }

    // Gives null when the path does not yield a library. The event list is updated here because
    // the test walks events() straight afterwards.
    std::shared_ptr<LibraryInstance> catalogueLibrary(const QString& path)
    {
        auto library = std::dynamic_pointer_cast<LibraryInstance>(catalogue->createOrReturnItemAtPath(path, true));
        if (library)
            library->updateEventsList();
        return library;
    }

    // Work queued by the catalogue (a library's first scan) is done.
    void settle()
    {
        for (const auto& volume : catalogue->volumes()) {
            if (volume->diskOpQueue())
                volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
        }
        QCoreApplication::processEvents();
    }

    QTemporaryDir data;
    std::shared_ptr<Catalogue> catalogue;
};

// The groups kept between rebuilds are always those made from scratch, while
// links are added, removed and retargeted, files go missing and come back,
// libraries go away or offline and the grouping changes; and a change to one
// library's links makes only its groups anew.
TEST_F(ExternalMediaGroupsTest, KeptGroupsAlwaysEqualGroupsMadeFromScratch)
{
    auto footage = ScratchMount::tmpfs("Footage");
    auto edit = ScratchMount::tmpfs("Edit");
    ASSERT_TRUE(footage && edit);
    auto clip = [&](const QString& name, uint64_t size) {
        const QString path = footage->filePath("Footage/" + name);
        test::FixtureFiles::writeSparseFile(path, size);
        return path;
    };
    // Each size is double the one before, so a total can come from only one set of files: 19000 is
    // a1, a2 and shared, and nothing else.
    const QString a1 = clip("a1.mov", 1000), a2 = clip("a2.mov", 2000), a3 = clip("a3.mov", 4000);
    const QString b1 = clip("b1.mov", 8000), shared = clip("shared.mov", 16000), c1 = clip("c1.mov", 32000);
    const QString gone = footage->filePath("Footage/gone.mov"); // linked, never there

    LibraryFixture fixtureA(footage->mountPoint(), "A"), fixtureB(footage->mountPoint(), "B");
    LibraryFixture fixtureC(edit->mountPoint(), "C"); // on another disk, linking footage here
    EventFixture a1Day = fixtureA.addEvent("Day 1"), a2Day = fixtureA.addEvent("Day 2");
    EventFixture bDay = fixtureB.addEvent("Day 1"), cDay = fixtureC.addEvent("Day 1");
    a1Day.addOriginalLink("a1.mov", a1);
    a1Day.addOriginalLink("shared.mov", shared);
    a2Day.addOriginalLink("a2.mov", a2);
    a2Day.addOriginalLink("shared.mov", shared);
    bDay.addOriginalLink("b1.mov", b1);
    bDay.addOriginalLink("shared.mov", shared);
    cDay.addOriginalLink("c1.mov", c1);
    cDay.addOriginalLink("gone.mov", gone);

    auto libraryA = catalogueLibrary(fixtureA.path());
    auto libraryB = catalogueLibrary(fixtureB.path());
    auto libraryC = catalogueLibrary(fixtureC.path());
    ASSERT_TRUE(libraryA && libraryB && libraryC);
    for (const auto& library : { libraryA, libraryB, libraryC })
        for (const auto& e : library->events())
            scanLinks(e);
    settle();
    const auto volume = std::dynamic_pointer_cast<VolumeInstance>(libraryA->volume());
    ASSERT_TRUE(volume);
    // Finds the volume's record of a file by its path below the mount point. The result can be
    // null, which is why steps assert it before use.
    auto physical = [&](const QString& path) {
        const auto originals = VolumePhysicalMedia::of(volume)->externalMediaGroup();
        return originals->fileWithPath(path.mid(footage->mountPoint().size()));
    };

    struct Step {
        const char* what;
        // Returns nothing because the ASSERT macros used inside the steps need a void function.
        std::function<void()> change;
        bool grouping = true;
        // A library belongs here only if the step before used the same grouping and the change
        // touches none of its links or files.
        std::set<QString> untouched; // libraries whose group items stay the same items
    };
    const Step steps[] = {
        { "first rebuild", [] {}, true, {} },
        { "nothing changed", [] {}, true, { libraryA->uuid(), libraryB->uuid(), libraryC->uuid() } },
        { "a link added",
            [&] {
                a1Day.addOriginalLink("a3.mov", a3);
                scanLinks(eventNamed(*libraryA, "Day 1"));
            },
            true, { libraryB->uuid(), libraryC->uuid() } },
        { "a link removed",
            [&] {
                QFile::remove(bDay.path() + "/" + BundleLayout::OriginalMedia + "/b1.mov");
                scanLinks(eventNamed(*libraryB, "Day 1"));
            },
            true, { libraryA->uuid(), libraryC->uuid() } },
        { "a link retargeted",
            [&] {
                const QString link = a2Day.path() + "/" + BundleLayout::OriginalMedia + "/a2.mov";
                QFile::remove(link);
                // Both events of library A now link a1.mov, which still counts once. Its total
                // falls from 23000 to 21000: a1, a3 and shared, without a2.
                QFile::link(a1, link);
                scanLinks(eventNamed(*libraryA, "Day 2"));
            },
            true, { libraryB->uuid(), libraryC->uuid() } },
        { "a shared file goes missing",
            [&] {
                // Libraries A and B both link this file, so both get a group of missing files and
                // only C is untouched.
                const auto file = physical(shared);
                ASSERT_TRUE(file);
                QFile::remove(shared);
                file->handlePotentialFileChange();
            },
            true, { libraryC->uuid() } },
        { "a missing file is there again, larger",
            [&] {
                const auto file = physical(gone);
                ASSERT_TRUE(file);
                test::FixtureFiles::writeSparseFile(gone, 64000);
                // C's missing group goes and the file joins c1.mov among the present ones, 32000
                // and 64000 making 96000.
                VolumePhysicalMedia::of(volume)->checkExternalOriginals();
            },
            true, { libraryA->uuid(), libraryB->uuid() } },
        { "a library removed",
            [&] {
                volume->removeRootItem(libraryB);
                // shared.mov loses B's reference, yet A's groups have to stay the same items
                // because A's own links did not change.
                libraryB->tearDown();
            },
            true, { libraryA->uuid(), libraryC->uuid() } },
        { "a library's disk goes offline",
            [&] {
                ASSERT_TRUE(edit->unmount());
                // The catalogue may learn of the unmount only later, so the step waits until the
                // library's volume reports itself offline.
                ASSERT_TRUE(test::waitUntil([&] { return libraryC->volume() && !libraryC->volume()->online(); }));
            },
            true, {} },
        { "one group of all present and one of all missing files", [] {}, false, {} },
        { "a file of the volume-wide group goes missing",
            [&] {
                QFile::remove(a3);
                physical(a3)->handlePotentialFileChange();
            },
            false, {} },
        { "per library again", [] {}, true, {} },
    };

    std::map<QString, std::set<const ExternalMediaGroupInstance*>> before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        // The rebuild comes after settle(), so it does not run while earlier scans are still
        // changing the links.
        volume->createExternalMediaGroups(step.grouping);
        EXPECT_EQ(shown(*volume), fromScratch(*volume, step.grouping));
        std::map<QString, std::set<const ExternalMediaGroupInstance*>> now;
        for (const auto& item : groupItems(*volume))
            now[item->library() ? item->library()->uuid() : QString()].insert(item.get());
        // Compares addresses, not contents: a group made anew with equal contents would pass the
        // check above but fail here.
        for (const QString& library : step.untouched)
            EXPECT_EQ(now[library], before[library]) << qPrintable(library) << "'s groups were made anew";
        before = std::move(now);
    }
    // The steps left groups to show: per library, present and missing.
    EXPECT_GE(groupItems(*volume).size(), 3u);
}

} // namespace
} // namespace qy
