/*
 * Checks how the links in an event's media folders turn into references, and how those references
 * share the files they lead to. A scan gives the event one reference per link, sorted by original,
 * optimized or proxy media, and each reference points to a physical file that belongs to the
 * volume the target lies on. The volume keeps that file either in a media folder, which also
 * appears as an item of the library, or in its group of single external files. The tests therefore
 * look at both sides after a scan: the event's lists and the volume's groups. They cover absent
 * files, unmounted disks, rescans, archiving and several scans at once.
 */
#include "external_media_world.h"
#include "fixtures/notification_recorder.h"
#include "model/model_notifications.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "support/event_loop.h"

#include <functional>
#include <thread>

namespace qy {
namespace {

using test::ExternalMediaWorld;
using test::scanLinks;
using T = ExternalFileType;

class ExternalFileReferenceTest : public ExternalMediaWorld { };

// Gives the paths within the group, sorted, so that tests need not depend on the order in which a
// scan met the files.
QStringList pathsOf(const PhysicalGroup& group)
{
    QStringList paths;
    for (const auto& file : group.physicalFiles())
        paths.append(file->pathFromPhysicalGroup());
    paths.sort();
    return paths;
}

TEST_F(ExternalFileReferenceTest, ALinkedFileIsPlacedByWhereItLies)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    ASSERT_NE(ev, nullptr);
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    // "Clips/a.mov" has too few folders above it to lie in a media folder, so it becomes a single
    // external file.
    fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
    fixture.addOriginalLink(
        QStringLiteral("b.mov"), media(QStringLiteral("MF/Final Cut Original Media/Ev/b.mov"), 20));
    // Three steps up from the file, past Y and X, lead to "MF". That folder lies below the disk's
    // root, so it becomes the media folder, and "b.mov" above arrives at the same one.
    fixture.addOptimizedLink(QStringLiteral("c.mov"), media(QStringLiteral("MF/X/Y/c.mov"), 30));
    // Three steps up from this file lead to the disk itself, so it stays a single external file,
    // although its folder has the name of the event.
    fixture.addOriginalLink(QStringLiteral("d.mov"), media(QStringLiteral("Other/Ev/d.mov"), 40));
    // Three folders up would be the disk itself, or above it: external files.
    fixture.addOptimizedLink(QStringLiteral("e.mov"), media(QStringLiteral("A/B/e.mov"), 50));
    fixture.addProxyLink(QStringLiteral("f.mov"), media(QStringLiteral("A/f.mov"), 60));

    scanLinks(ev);

    const auto& external = ev->externalMedia();
    // The event sorts by the kind of link and not by where the target lies: a, b and d are
    // originals, c and e optimized, f a proxy.
    EXPECT_EQ(external.references(T::Original).size(), 3u);
    EXPECT_EQ(external.references(T::HQ).size(), 2u);
    EXPECT_EQ(external.references(T::Proxy).size(), 1u);

    const auto originals = mediaOf(m_media)->externalMediaGroup();
    EXPECT_EQ(pathsOf(*originals),
        (QStringList { QStringLiteral("/A/B/e.mov"), QStringLiteral("/A/f.mov"),
            QStringLiteral("/Clips/a.mov"), QStringLiteral("/Other/Ev/d.mov") }));
    const auto folders = mediaOf(m_media)->physicalMediaFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->pathFromMountPoint(), QStringLiteral("/MF"));
    EXPECT_EQ(pathsOf(*folders[0]),
        (QStringList { QStringLiteral("/Final Cut Original Media/Ev/b.mov"), QStringLiteral("/X/Y/c.mov") }));
    // The media folder belongs to the disk on which the targets lie, so the work volume gets none.
    EXPECT_TRUE(mediaOf(m_work)->physicalMediaFolders().empty());

    // The media folder item of the library shows the event's share.
    const auto items = folders[0]->mediaFolderInstances();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->library(), library);
    EXPECT_FALSE(items[0]->isBeingCreated());
    const auto share = items[0]->mediaFolderEventForEvent(*ev);
    ASSERT_NE(share, nullptr);
    // "b.mov" with 20 and "c.mov" with 30 make 50; only "c.mov" is optimized media. The files
    // outside the media folder are not part of the share.
    EXPECT_EQ(share->totalSize(), 50u);
    EXPECT_EQ(share->hqSize(), 30u);
    for (const auto& reference : external.references(T::Original)) {
        EXPECT_EQ(reference->event(), ev);
        EXPECT_FALSE(reference->physicalFile()->missing());
        EXPECT_EQ(reference->physicalFile()->fileSize() > 0, true);
    }
    // The root item may turn up only after the scan has returned, so its arrival is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return m_media->rootItems().size() == 1; }));
    EXPECT_GT(m_registry->rootSourceRequests.load(), 0);
}

TEST_F(ExternalFileReferenceTest, AbsentFilesOfAMountedDiskAndFilesOfAnUnmountedOne)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    // An optimized file that is absent from a mounted disk gets no reference, while the absent
    // original two links further on gets one marked as missing.
    fixture.addOptimizedLink(
        QStringLiteral("gone-hq.mov"), m_disk->filePath(QStringLiteral("MF/X/Y/gone.mov")));
    fixture.addOriginalLink(QStringLiteral("gone.mov"), m_disk->filePath(QStringLiteral("Clips/gone.mov")));
    fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
    fixture.addProxyLink(QStringLiteral("p.mov"), media(QStringLiteral("MF/X/Y/p.mov"), 30));

    scanLinks(ev);
    const auto& external = ev->externalMedia();
    EXPECT_TRUE(external.references(T::HQ).empty());
    ASSERT_EQ(external.references(T::Original).size(), 2u);
    // Compares both ways: "gone.mov" must be missing, and "a.mov" must not be.
    for (const auto& reference : external.references(T::Original))
        EXPECT_EQ(reference->physicalFile()->missing(),
            reference->internalLeafName() == QStringLiteral("gone.mov"));
    // A copy that keeps the reference objects themselves, so the check after the second scan tells
    // a kept reference from an equal new one.
    const auto before = external.references(T::Proxy);
    ASSERT_EQ(before.size(), 1u);

    // The disk goes away; its mount-point folder stays, as on Linux it does.
    ASSERT_TRUE(m_disk->unmount());
    // The volume has to be marked offline along with the unmount. Its folder still exists, so the
    // absence of a file there could otherwise be taken as proof that the file is gone.
    m_media->setOnline(false);
    fixture.addOriginalLink(QStringLiteral("later.mov"), m_disk->filePath(QStringLiteral("Clips/later.mov")));
    fixture.addOptimizedLink(
        QStringLiteral("later-hq.mov"), m_disk->filePath(QStringLiteral("MF/X/Y/later.mov")));
    scanLinks(ev);

    // The lists hold pointers, so this asks for the very same reference object.
    EXPECT_EQ(external.references(T::Proxy), before);
    // Both optimized links now get references: nothing says their files are gone.
    EXPECT_EQ(external.references(T::HQ).size(), 2u);
    ASSERT_EQ(external.references(T::Original).size(), 3u);
    for (const auto& reference : external.references(T::Original)) {
        // The scan could not look for this file, so it is not called missing, unlike "gone.mov",
        // which was looked for while the disk was mounted.
        if (reference->internalLeafName() == QStringLiteral("later.mov")) {
            EXPECT_FALSE(reference->physicalFile()->missing());
        }
    }
    // The size learned while the disk was mounted survives a scan that cannot read the file.
    EXPECT_EQ(before[0]->physicalFile()->fileSize(), 30u);
}

TEST_F(ExternalFileReferenceTest, ARescanKeepsWhatItMeetsAndDropsWhatIsGone)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    const QString originalLink
        = fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
    const QString hqLink
        = fixture.addOptimizedLink(QStringLiteral("c.mov"), media(QStringLiteral("MF/X/Y/c.mov"), 30));
    scanLinks(ev);
    const auto& external = ev->externalMedia();
    const auto originals = external.references(T::Original);
    const auto hq = external.references(T::HQ);

    test::NotificationRecorder recorder;
    scanLinks(ev);
    // Equality of pointers: a rescan must keep the objects, since other parts such as the files
    // and the shares refer to them.
    EXPECT_EQ(external.references(T::Original), originals);
    EXPECT_EQ(external.references(T::HQ), hq);
    // An unchanged list must not be announced as a change.
    EXPECT_EQ(recorder.count(ModelNotifications::ExternalOriginalChanged), 0);

    // The folder and its item are held here so that they can still be looked at after the scan has
    // taken them out of the volume.
    const auto folder = mediaOf(m_media)->physicalMediaFolders().at(0);
    const auto item = folder->mediaFolderInstances().at(0);
    ASSERT_TRUE(QFile::remove(originalLink));
    ASSERT_TRUE(QFile::remove(hqLink));
    scanLinks(ev);
    EXPECT_TRUE(external.references(T::Original).empty());
    EXPECT_TRUE(external.references(T::HQ).empty());
    // The recorder has been running since before the unchanged rescan, so this 1 stands for the
    // removal alone.
    EXPECT_EQ(recorder.count(ModelNotifications::ExternalOriginalChanged), 1);
    EXPECT_TRUE(mediaOf(m_media)->externalMediaGroup()->physicalFiles().empty());
    // The folder's last share went: the item (not the library's current media
    // folder) and the folder leave.
    EXPECT_TRUE(item->mediaFolderEvents().empty());
    // The sender is compared by address, and the address of the RootItem part may differ from that
    // of the derived object, hence the cast.
    EXPECT_EQ(
        recorder.count(ModelNotifications::RootItemRemoved, static_cast<const RootItem*>(item.get())), 1);
    EXPECT_TRUE(mediaOf(m_media)->physicalMediaFolders().empty());
}

TEST_F(ExternalFileReferenceTest, OneFileIsSharedByEveryLinkToIt)
{
    const auto first = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto second = makeLibrary(QStringLiteral("B"), { QStringLiteral("Ev") });
    const QString clip = media(QStringLiteral("Clips/a.mov"), 10);
    eventFixture(QStringLiteral("A"), QStringLiteral("Ev")).addOriginalLink(QStringLiteral("a.mov"), clip);
    // A second link in the same event, under another name, to the same file.
    eventFixture(QStringLiteral("A"), QStringLiteral("Ev"))
        .addOriginalLink(QStringLiteral("a copy.mov"), clip);
    eventFixture(QStringLiteral("B"), QStringLiteral("Ev")).addOriginalLink(QStringLiteral("a.mov"), clip);
    // Another spelling on a case-sensitive disk is another (missing) file.
    eventFixture(QStringLiteral("B"), QStringLiteral("Ev"))
        .addOriginalLink(QStringLiteral("A.mov"), m_disk->filePath(QStringLiteral("Clips/A.mov")));
    const auto a = event(*first, QStringLiteral("Ev"));
    const auto b = event(*second, QStringLiteral("Ev"));
    scanLinks(a);
    scanLinks(b);

    const auto group = mediaOf(m_media)->externalMediaGroup();
    // Four links lead to two files: "a.mov", which three of them share, and "A.mov", which does
    // not exist on the disk.
    ASSERT_EQ(group->physicalFiles().size(), 2u);
    const auto shared = group->fileWithPath(QStringLiteral("/Clips/a.mov"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->externalFileReferences().size(), 3u);
    EXPECT_FALSE(shared->missing());
    EXPECT_TRUE(group->fileWithPath(QStringLiteral("/Clips/A.mov"))->missing());

    // One library drops its links: the file stays for the other.
    a->externalMedia().removeAllExternalItemReferences();
    // The event of library A held two of the three references, so only the one from library B is
    // left, and it is enough to keep the file in the group.
    EXPECT_EQ(shared->externalFileReferences().size(), 1u);
    EXPECT_EQ(group->physicalFiles().size(), 2u);
}

// A scan finds each link's reference among those of the link's name, its
// file's path compared as it is then.
TEST_F(ExternalFileReferenceTest, ARescanFindsEachLinksReferenceByNameAfterMovesAndRemovals)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    const QString a = media(QStringLiteral("Clips/a.mov"), 10);
    const QString b = media(QStringLiteral("Clips/b.mov"), 20);
    fixture.addOriginalLink(QStringLiteral("x.mov"), a);
    fixture.addOriginalLink(QStringLiteral("y.mov"), a);
    fixture.addOriginalLink(QStringLiteral("z.mov"), b);
    // The same name among optimized links is another reference.
    fixture.addOptimizedLink(QStringLiteral("x.mov"), media(QStringLiteral("MF/X/Y/x.mov"), 30));
    scanLinks(ev);
    auto& external = ev->externalMedia();
    // Looks a reference up by the name of its link and gives null if there is none, which the step
    // with the removed link relies on.
    auto named = [&](T type, const QString& name) {
        std::shared_ptr<ExternalFileReference> found;
        for (const auto& reference : external.references(type))
            if (reference->internalLeafName() == name)
                found = reference;
        return found;
    };
    const auto x = named(T::Original, QStringLiteral("x.mov"));
    const auto y = named(T::Original, QStringLiteral("y.mov"));
    const auto z = named(T::Original, QStringLiteral("z.mov"));
    const auto hq = named(T::HQ, QStringLiteral("x.mov"));
    ASSERT_TRUE(x && y && z && hq);
    // Two links give two references, but both lead to one physical file.
    EXPECT_NE(x, y);
    EXPECT_EQ(x->physicalFile(), y->physicalFile());

    struct Step {
        const char* what;
        std::function<void()> change;
        // Per link name: whether the scan keeps the reference it had (else it makes a new one).
        std::vector<std::pair<QString, bool>> kept;
    };
    const QString moved = m_disk->filePath(QStringLiteral("Moved/a.mov"));
    auto linkPath = [&](const QString& name) { return ev->fullPath() + QStringLiteral("/Original Media/") + name; };
    // A fatal assertion returns only from this lambda and not from the test, and it needs a
    // function without a return value.
    auto relink = [&](const QString& name, const QString& target) {
        ASSERT_TRUE(QFile::remove(linkPath(name)));
        fixture.addOriginalLink(name, target);
    };
    // The steps build on each other: each one starts from the links and references that the step
    // before it left behind.
    const Step steps[] = {
        { "nothing changed", [] { }, { { "x.mov", true }, { "y.mov", true }, { "z.mov", true } } },
        { "the file moved, and its links with it",
            [&] {
                QDir().mkpath(QFileInfo(moved).path());
                ASSERT_TRUE(QFile::rename(a, moved));
                // The file object learns its new path before the scan. The scan compares that path
                // with the target of the link, so both references are found again; x and y share
                // the file, so one call is enough. With the old path still in place, neither would
                // match "/Moved/a.mov".
                x->physicalFile()->setPathFromPhysicalGroup(QStringLiteral("/Moved/a.mov"));
                relink(QStringLiteral("x.mov"), moved);
                relink(QStringLiteral("y.mov"), moved);
            },
            { { "x.mov", true }, { "y.mov", true }, { "z.mov", true } } },
        { "a link now points elsewhere", [&] { relink(QStringLiteral("z.mov"), moved); },
            { { "x.mov", true }, { "y.mov", true }, { "z.mov", false } } },
        { "a link removed, then made again",
            [&] {
                ASSERT_TRUE(QFile::remove(linkPath(QStringLiteral("y.mov"))));
                // The scan in between is what drops the reference. Without it the following scan
                // would meet the same name with the same target and keep the old one.
                scanLinks(ev);
                ASSERT_EQ(named(T::Original, QStringLiteral("y.mov")), nullptr);
                fixture.addOriginalLink(QStringLiteral("y.mov"), moved);
            },
            { { "x.mov", true }, { "y.mov", false }, { "z.mov", true } } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the change. It also keeps the old references alive, so a new object cannot
        // happen to get the address of a freed one and pass for it.
        const auto before = external.references(T::Original);
        std::map<QString, std::shared_ptr<ExternalFileReference>> had;
        for (const auto& [name, kept] : step.kept)
            had[name] = named(T::Original, name);
        step.change();
        scanLinks(ev);
        // A replaced reference must leave the list: when "z.mov" points elsewhere there are still
        // three references, not four.
        ASSERT_EQ(external.references(T::Original).size(), step.kept.size());
        for (const auto& [name, kept] : step.kept) {
            const auto found = named(T::Original, name);
            ASSERT_NE(found, nullptr) << qPrintable(name);
            if (kept)
                EXPECT_EQ(found, had[name]) << qPrintable(name);
            else
                EXPECT_EQ(std::count(before.begin(), before.end(), found), 0) << qPrintable(name);
            // Kept or new, the reference must lead to the file that the link on disk points to
            // now.
            EXPECT_EQ(found->physicalFile()->fullPath(), QFileInfo(linkPath(name)).symLinkTarget())
                << qPrintable(name);
        }
        // The optimized "x.mov" has the same link name as an original, so a lookup that ignored
        // the type could mix the two up.
        EXPECT_EQ(named(T::HQ, QStringLiteral("x.mov")), hq);
    }
}

TEST_F(ExternalFileReferenceTest, OptimizedFilesLearnWhetherTheirOriginalsAreOnlineOfflineOrMissing)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    fixture.addOriginalLink(QStringLiteral("online.mov"), media(QStringLiteral("Clips/online.mov"), 10));
    fixture.addOriginalLink(
        QStringLiteral("missing.mov"), m_disk->filePath(QStringLiteral("Clips/missing.mov")));
    scanLinks(ev);

    auto& external = ev->externalMedia();
    // Writes a small optimized file and gives back a record with nothing but its path, so the
    // state of the original has to be worked out by the update.
    const auto hqFile = [&](const QString& name) {
        const QString path = m_dir.path() + QStringLiteral("/hq/") + name;
        test::FixtureFiles::writeSparseFile(path, 5);
        return QVariantMap { { QStringLiteral("path"), path } };
    };
    // The four records cover the cases: the original is there, its link leads nowhere, no link has
    // that name, and the optimized file itself does not exist. Only the last one comes with a
    // state already filled in.
    external.setHQMediaWithoutInternalOriginal(OptimizedMediaRecords::fromArchive({
        { QStringLiteral("online"), hqFile(QStringLiteral("online.mov")) },
        { QStringLiteral("missing"), hqFile(QStringLiteral("missing.mov")) },
        { QStringLiteral("orphan"), hqFile(QStringLiteral("orphan.mov")) },
        { QStringLiteral("gone"),
            QVariantMap { { QStringLiteral("path"), m_dir.path() + QStringLiteral("/hq/gone.mov") },
                { QStringLiteral("originalState"), QStringLiteral("online") } } },
    }));
    external.updateExternalMediaStatus(ev, true);
    // Reads the records anew at each call, so the same lambda serves after they have been replaced
    // further down.
    const auto archived = [&external](const QString& key) {
        return external.hqMediaWithoutInternalOriginal().toArchive().toMap().value(key).toMap();
    };
    EXPECT_EQ(archived(QStringLiteral("online"))[QStringLiteral("originalState")], QStringLiteral("online"));
    EXPECT_EQ(archived(QStringLiteral("online"))[QStringLiteral("originalPath")],
        m_disk->filePath(QStringLiteral("Clips/online.mov")));
    EXPECT_EQ(archived(QStringLiteral("missing"))[QStringLiteral("originalState")], QStringLiteral("missing"));
    // Missing, but with a known path, because a link in the event still names it.
    EXPECT_EQ(archived(QStringLiteral("missing"))[QStringLiteral("originalPath")],
        m_disk->filePath(QStringLiteral("Clips/missing.mov")));
    // No original link is called "orphan", so the state is missing too, but there is no path to
    // give.
    EXPECT_EQ(archived(QStringLiteral("orphan"))[QStringLiteral("originalState")], QStringLiteral("missing"));
    EXPECT_FALSE(archived(QStringLiteral("orphan")).contains(QStringLiteral("originalPath")));
    // The optimized file was never written, so it is not accessible, and the state stored earlier
    // is left as it was.
    EXPECT_EQ(archived(QStringLiteral("gone"))[QStringLiteral("hqAccessible")], false);
    EXPECT_EQ(archived(QStringLiteral("gone"))[QStringLiteral("originalState")], QStringLiteral("online"));
    // Only the record without any link to an original is listed. "missing" is not, as its original
    // still has a path.
    EXPECT_EQ(external.hqMediaWithoutOriginalsPaths(),
        QStringList { archived(QStringLiteral("orphan"))[QStringLiteral("path")].toString() });
    // The missing original has its optimized file: not counted as missing media.
    EXPECT_FALSE(ev->hasMissingMedia());
    EXPECT_TRUE(ev->hasMissingMediaWithCorrespondingHQ());
    EXPECT_TRUE(ev->showInfoIcon());

    // The disk goes away: its originals are offline, not missing.
    ASSERT_TRUE(m_disk->unmount());
    m_media->setOnline(false);
    // The new records leave out the one for "missing", which changes the result of hasMissingMedia
    // at the end, and carry no state for "online", so "offline" must come from the update.
    external.setHQMediaWithoutInternalOriginal(
        OptimizedMediaRecords::fromArchive({ { QStringLiteral("online"), hqFile(QStringLiteral("online.mov")) } }));
    external.updateExternalMediaStatus(ev, false);
    EXPECT_EQ(archived(QStringLiteral("online"))[QStringLiteral("originalState")], QStringLiteral("offline"));
    // "missing.mov" has no optimized file any more and lies on the offline disk.
    EXPECT_TRUE(ev->hasMissingMedia());
}

// Archives what a volume and an event keep of external media, as their own
// archives do.
class ArchiveHolder : public platform::Archivable {
public:
    static inline const QString ClassName = QStringLiteral("QYTestExternalMediaHolder");
    QString archiveClassName() const override { return ClassName; }
    void encode(platform::KeyedArchiver& archiver) const override
    {
        media->encode(archiver);
        references->encode(archiver);
    }
    // The event is passed in because the decoded references must belong to the event they are
    // decoded into, not to the one that was archived.
    void decode(platform::KeyedUnarchiver& unarchiver) override
    {
        media->decode(unarchiver);
        references->decode(unarchiver, event);
    }
    std::shared_ptr<VolumePhysicalMedia> media;
    // Points into an event that someone else owns, so that event has to outlive the holder's
    // encoding or decoding.
    EventExternalMedia* references = nullptr;
    // Used for decoding only; when the holder is archived this stays null.
    std::shared_ptr<EventInstance> event;
};

TEST_F(ExternalFileReferenceTest, ReferencesAndTheirFilesRoundTripAndLinkAgainByIdentifier)
{
    const auto library = makeLibrary(QStringLiteral("A"), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    fixture.addOriginalLink(QStringLiteral("a.mov"), media(QStringLiteral("Clips/a.mov"), 10));
    fixture.addOptimizedLink(QStringLiteral("c.mov"), media(QStringLiteral("MF/X/Y/c.mov"), 30));
    scanLinks(ev);
    // Changes the flag after the scan, so that the check below can show that the archive carries
    // it.
    ev->externalMedia().references(T::Original).at(0)->setIsLegacy(true);

    auto holder = std::make_shared<ArchiveHolder>();
    holder->media = mediaOf(m_media);
    holder->references = &ev->externalMedia();
    const auto data
        = platform::KeyedArchiver::archivedData(std::static_pointer_cast<platform::Archivable>(holder));
    ASSERT_TRUE(data) << data.error().toStdString();

    platform::KeyedUnarchiver::registerClass<ArchiveHolder>(ArchiveHolder::ClassName);
    // The copy has another mount point. Full paths come out right only if the archive keeps paths
    // within the volume: "/mnt/elsewhere" and "/Clips/a.mov" are joined again after decoding.
    auto volume = m_registry->addVolume(QStringLiteral("/mnt/elsewhere"), QStringLiteral("Copy"), false);
    auto copyEvent = std::make_shared<EventInstance>();
    // The decoder makes the holder; give it where to decode into first.
    platform::KeyedUnarchiver::registerClass(ArchiveHolder::ClassName, [&] {
        // Decoding fills objects that exist already, the media of the new volume and the list of
        // the new event, so the holder needs these pointers before its decode runs.
        auto h = std::make_shared<ArchiveHolder>();
        h->media = VolumePhysicalMedia::of(volume);
        h->references = &copyEvent->externalMedia();
        h->event = copyEvent;
        return h;
    });
    ASSERT_TRUE(platform::KeyedUnarchiver::unarchivedObject<ArchiveHolder>(*data));

    const auto copied = VolumePhysicalMedia::of(volume);
    ASSERT_EQ(copied->physicalMediaFolders().size(), 1u);
    EXPECT_EQ(copied->physicalMediaFolders()[0]->fullPath(), QStringLiteral("/mnt/elsewhere/MF"));
    const auto original = copyEvent->externalMedia().references(T::Original);
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(original[0]->internalLeafName(), QStringLiteral("a.mov"));
    EXPECT_TRUE(original[0]->isLegacy());
    EXPECT_EQ(original[0]->event(), copyEvent);
    // The archived reference names its file by identifier, and the volume's media finds the file
    // by it, so both halves of the archive must agree.
    const auto file = copied->physicalFile(original[0]->physicalFileUUID());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fullPath(), QStringLiteral("/mnt/elsewhere/Clips/a.mov"));
    EXPECT_EQ(file->fileSize(), 10u);
    const auto hq = copyEvent->externalMedia().references(T::HQ);
    // The optimized file must come back inside its media folder: its path starts below "/MF", as
    // "/X/Y/c.mov".
    ASSERT_EQ(hq.size(), 1u);
    EXPECT_EQ(copied->physicalFile(hq[0]->physicalFileUUID())->pathFromPhysicalGroup(),
        QStringLiteral("/X/Y/c.mov"));
}

TEST_F(ExternalFileReferenceTest, EventsScanningAtOnceShareOneFolderItemAndFile)
{
    // Eight events hold links to the same two files, so all the scans try to create the same
    // folder, item and file entries at the same moment.
    QStringList names;
    for (int i = 0; i < 8; ++i)
        names << QStringLiteral("E%1").arg(i);
    const auto library = makeLibrary(QStringLiteral("A"), names);
    const QString hq = media(QStringLiteral("MF/X/Y/c.mov"), 30);
    const QString original = media(QStringLiteral("Clips/a.mov"), 10);
    for (const QString& name : names) {
        eventFixture(QStringLiteral("A"), name).addOptimizedLink(QStringLiteral("c.mov"), hq);
        eventFixture(QStringLiteral("A"), name).addOriginalLink(QStringLiteral("a.mov"), original);
    }
    std::atomic<bool> done = false;
    std::vector<std::thread> threads;
    // The event is looked up while the lambda is made, on this thread; only the scan runs on the
    // new one.
    for (const QString& name : names)
        threads.emplace_back([&, e = event(*library, name)] { scanLinks(e); });
    // Checks the folders over and over while the scans fill them. A folder that has just been made
    // and has no share yet must survive such a check, or the counts below would come out short.
    std::thread checker([&] {
        while (!done)
            for (const auto& folder : mediaOf(m_media)->physicalMediaFolders())
                folder->handleFolderChanges();
    });
    for (auto& t : threads)
        t.join();
    // Set only after all the scans have ended, so the checker runs alongside them to the last. It
    // too must be joined before its thread object is destroyed, or the program would be
    // terminated.
    done = true;
    checker.join();

    const auto folders = mediaOf(m_media)->physicalMediaFolders();
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(folders[0]->physicalFiles().size(), 1u);
    // One file with a reference from each event; a lost update between threads would leave fewer
    // than eight.
    EXPECT_EQ(folders[0]->physicalFiles()[0]->externalFileReferences().size(), 8u);
    ASSERT_EQ(folders[0]->mediaFolderInstances().size(), 1u);
    EXPECT_EQ(folders[0]->mediaFolderInstances()[0]->mediaFolderEvents().size(), 8u);
    // The item adds up the shares of its events, so the single file of 30 bytes counts once for
    // each of the eight, which makes 240.
    EXPECT_EQ(folders[0]->mediaFolderInstances()[0]->hqSize(), 8u * 30u);
    ASSERT_EQ(mediaOf(m_media)->externalMediaGroup()->physicalFiles().size(), 1u);
    EXPECT_EQ(
        mediaOf(m_media)->externalMediaGroup()->physicalFiles()[0]->externalFileReferences().size(), 8u);
}

} // namespace
} // namespace qy
