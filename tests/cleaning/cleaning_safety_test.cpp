/*
 * Builds random libraries on disk, cleans them with random options and judges each path found
 * before or after the clean by a second statement of the rules. The clean makes one
 * EventFolderCleaner call per event and then one ExternalMediaCleaner call, all feeding a single
 * MediaDisposal whose report is returned. The Oracle answers from the snapshot taken before the
 * clean, the library's own description and the choices, because the files it is asked about may be
 * gone. For optimized media it asks the same HQMediaRule that the request carries, so the test
 * shows that the cleaners apply that rule, not that the rule itself is right.
 */
#include "cleaning/event_folder_cleaner.h"
#include "cleaning/external_media_cleaner.h"
#include "fixtures/random_library.h"
#include "logging/log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unistd.h>

namespace qy {
namespace {

constexpr int kLibraries = 1000;

// What a path was, examined without following links.
struct Node {
    enum Type { File, Folder, Link } type = File;
    QByteArray content; // a file's bytes or a link's target
    // A folder's content stays empty, so two folders compare equal whatever they hold; their
    // entries are compared under their own paths.
    bool operator==(const Node&) const = default;
};
using Snapshot = std::map<QString, Node>;

Snapshot snapshot(const QString& root)
{
    Snapshot nodes;
    // QDir::System is needed to list links whose target is missing. Without FollowSymlinks the
    // iterator records a link but never enters it.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        Node node;
        // The link test comes first because isDir() follows links and would report a link to a
        // folder as a folder.
        if (info.isSymLink()) {
            node.type = Node::Link;
            node.content = QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            node.type = Node::Folder;
        } else {
            QFile file(path);
            // EXPECT, not ASSERT, which needs a void function. A file that cannot be opened fails
            // the test and is recorded with empty content.
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            node.content = file.readAll();
        }
        nodes[path] = node;
    }
    return nodes;
}

bool isBelow(const QString& path, const QString& folder)
{
    // The added slash keeps siblings apart: "/L/Event 2/a" is not below "/L/Event". A folder is
    // not below itself either.
    return path.startsWith(folder + QLatin1Char('/'));
}

struct Choices {
    PerKind<bool> kinds;
    bool renderThumbs = false;
    // Applies to optimized media both in the events and in the external media folder.
    bool evenIfOffline = false;
    bool externalProxy = false;
    bool externalOptimized = false;
};

// Decides, from the snapshot taken before, whether a clean may remove a path.
class Oracle {
public:
    Oracle(const test::RandomLibrary& library, const Snapshot& before, const Choices& choices)
        : m_library(library), m_before(before), m_choices(choices)
    {
    }

    bool mayRemove(const QString& path) const
    {
        for (const test::RandomLibrary::Event& event : m_library.events()) {
            const QString folder = event.containerPath + QLatin1Char('/') + event.pathFromContainer;
            // The event folder itself does not match here, only what lies in it. The first event
            // that matches decides alone.
            if (isBelow(path, folder))
                return mayRemoveFromEvent(path, folder, event);
        }
        if (isBelow(path, m_library.mediaFolderPath()))
            return mayRemoveExternal(path);
        return false;
    }

    // Whether a path left after the clean is media that should have gone.
    bool shouldHaveGone(const QString& path) const
    {
        const auto node = m_before.find(path);
        // Only files are demanded gone. A folder or link that was allowed to go but stayed is no
        // failure.
        return node != m_before.end() && node->second.type == Node::File && mayRemove(path);
    }

private:
    // Every folder from top down to path (included) is a real folder.
    bool realFolders(const QString& top, const QString& path) const
    {
        // Climbs by dropping the last name until it is no longer than top, which is not looked up
        // itself. With top "/r/E" and path "/r/E/A/B" it checks "/r/E/A/B" and "/r/E/A". Only
        // lengths are compared, so path must be top or lie below it.
        for (QString at = path; at.size() > top.size(); at = QFileInfo(at).path()) {
            const auto node = m_before.find(at);
            if (node == m_before.end() || node->second.type != Node::Folder)
                return false;
        }
        return true;
    }

    static bool hiddenBelow(const QString& path, const QString& root)
    {
        // The rest keeps its leading slash, so a dot name directly under root counts, while dot
        // folders in root's own path do not: "/.x/a.mov" is hidden, "/a.mov" is not.
        return path.mid(root.size()).contains(QStringLiteral("/."));
    }

    const Node* node(const QString& path) const
    {
        const auto it = m_before.find(path);
        return it == m_before.end() ? nullptr : &it->second;
    }

    // Tries the ticked kinds in turn, each bound to its own folder of the event. A path that none
    // of them claims has to stay.
    bool mayRemoveFromEvent(const QString& path, const QString& folder, const test::RandomLibrary::Event& event) const
    {
        const Node* n = node(path);
        // Starting from the container's parent makes the container itself one of the folders
        // checked, so nothing may go from an event reached through a link.
        if (!n || !realFolders(QFileInfo(event.containerPath).path(), folder))
            return false;
        // For kinds whose folder goes as a unit: the folder itself and everything in it, hidden
        // entries and links included, provided the way down to it is made of real folders.
        auto wholeFolder = [&](const QString& relative) {
            const QString root = folder + QLatin1Char('/') + relative;
            return (path == root || isBelow(path, root)) && realFolders(folder, root);
        };
        const PerKind<bool>& kinds = m_choices.kinds;
        if (kinds[GeneratedMediaKind::Render]
            && wholeFolder(m_choices.renderThumbs ? QStringLiteral("Render Files") : QStringLiteral("Render Files/High Quality Media")))
            return true;
        if (kinds[GeneratedMediaKind::Flow] && wholeFolder(QStringLiteral("Analysis Files/Optical Flow")))
            return true;
        const QString proxy = folder + QStringLiteral("/Transcoded Media/Proxy Media");
        // Unlike the whole-folder kinds, the proxy folder itself stays, and so do hidden entries
        // and links inside it.
        if (kinds[GeneratedMediaKind::Proxy] && isBelow(path, proxy) && realFolders(folder, proxy)
            && !hiddenBelow(path, proxy) && n->type != Node::Link) {
            if (n->type == Node::File)
                return realFolders(proxy, QFileInfo(path).path());
            // An emptied folder: everything it held went by the rules too.
            for (auto it = m_before.upper_bound(path); it != m_before.end() && isBelow(it->first, path); ++it) {
                // The first entry met that must stay settles it. A folder that was empty before
                // the clean may go too.
                if (!mayRemoveFromEvent(it->first, folder, event))
                    return false;
            }
            return realFolders(proxy, path);
        }
        const QString shared = folder + QStringLiteral("/Shared Items");
        // Files at any depth may go, except property lists. Folders stay even when emptied, unlike
        // those of the proxy media.
        if (kinds[GeneratedMediaKind::Shared] && isBelow(path, shared) && realFolders(folder, shared)
            && !hiddenBelow(path, shared) && n->type == Node::File && !path.endsWith(QStringLiteral(".plist"))
            && realFolders(shared, QFileInfo(path).path()))
            return true;
        const QString hq = folder + QStringLiteral("/Transcoded Media/High Quality Media");
        // Only files directly in this folder qualify; anything in a subfolder has to stay.
        if (kinds[GeneratedMediaKind::HQ] && QFileInfo(path).path() == hq && realFolders(folder, hq)
            && !hiddenBelow(path, hq) && n->type == Node::File) {
            std::vector<OriginalReference> originals;
            for (const auto& original : event.originals)
                originals.push_back({ original.leafName, original.online, original.fullPath });
            HQMediaRecords records;
            for (auto it = event.hqRecordStates.begin(); it != event.hqRecordStates.end(); ++it)
                records.insert(it.key(), { true, it.value(), 0 });
            // Must be built from the same records and originals as in clean() below. If one
            // changes without the other, the oracle expects something the cleaner was never told.
            const HQMediaRule rule(records, originals);
            return HQMediaRule::goes(rule.statusOf(baseNameOf(QFileInfo(path).fileName())), m_choices.evenIfOffline);
        }
        return false;
    }

    bool mayRemoveExternal(const QString& path) const
    {
        const Node* n = node(path);
        const QString root = m_library.mediaFolderPath();
        if (!n || n->type != Node::File || !realFolders(root, QFileInfo(path).path())
            || !isBelow(path, root + QStringLiteral("/Transcoded Media")))
            return false;
        for (const test::RandomLibrary::ExternalFile& file : m_library.externalFiles()) {
            // Joined without a slash, so pathFromMediaFolder has to begin with one.
            if (root + file.pathFromMediaFolder != path)
                continue;
            // Skips the entry instead of refusing the path, so a later entry for the same path can
            // still allow it.
            if (file.optimized ? !m_choices.externalOptimized : !m_choices.externalProxy)
                continue;
            if (!file.optimized)
                return true;
            // Proxies go whatever the state of their original; optimized files depend on it. The
            // cast goes by number, so both status types must agree on their values.
            return HQMediaRule::goes(OriginalStatus(int(file.status)), m_choices.evenIfOffline);
        }
        // A file in the media folder that the library does not list must survive.
        return false;
    }

    const test::RandomLibrary& m_library;
    const Snapshot& m_before;
    const Choices& m_choices;
};

Choices randomChoices(std::mt19937& random)
{
    // These draws share the generator with the libraries, so adding or reordering one changes what
    // later rounds test.
    Choices choices;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        choices.kinds[kind] = random() % 2;
    choices.renderThumbs = random() % 2;
    choices.evenIfOffline = random() % 2;
    choices.externalProxy = random() % 2;
    choices.externalOptimized = random() % 2;
    return choices;
}

DisposalReport clean(const test::RandomLibrary& library, const Choices& choices, bool toTrash)
{
    MediaDisposal disposal(toTrash);
    for (const test::RandomLibrary::Event& event : library.events()) {
        EventCleanRequest request;
        request.containerPath = event.containerPath;
        request.eventPathFromContainer = event.pathFromContainer;
        request.kinds = choices.kinds;
        request.deleteRenderThumbs = choices.renderThumbs;
        request.evenIfOriginalIsOffline = choices.evenIfOffline;
        std::vector<OriginalReference> originals;
        for (const auto& original : event.originals)
            originals.push_back({ original.leafName, original.online, original.fullPath });
        HQMediaRecords records;
        for (auto it = event.hqRecordStates.begin(); it != event.hqRecordStates.end(); ++it)
            records.insert(it.key(), { true, it.value(), 0 });
        request.hqRule = HQMediaRule(records, originals);
        EventFolderCleaner::clean(request, disposal);
    }
    ExternalCleanRequest external;
    external.mediaFolderPath = library.mediaFolderPath();
    external.evenIfOriginalIsOffline = choices.evenIfOffline;
    for (const test::RandomLibrary::ExternalFile& file : library.externalFiles()) {
        // Unticked files are left out of the request here, so the cleaner is never told of them.
        if (file.optimized ? choices.externalOptimized : choices.externalProxy)
            external.files.push_back({ file.pathFromMediaFolder, file.optimized, OriginalStatus(int(file.status)) });
    }
    ExternalMediaCleaner::clean(external, disposal);
    return disposal.report();
}

// Random libraries cleaned with random choices, to the Trash and outright:
// every removed path was generated media of a ticked kind inside the item
// and allowed by the optimized-media rule, everything else is unchanged
// byte for byte, and no removable media is left behind.
TEST(CleaningSafety, RandomLibrariesLoseOnlyTheTickedGeneratedMedia)
{
    // Memory-backed folders when there are any: the test makes and removes
    // many small trees, which a disk shared with builds makes slow.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/") : QDir::tempPath() + QLatin1Char('/');
    // Takes the place of the user's data folder, which holds the home Trash. It lies outside the
    // library roots, so trashed files do not show up in the snapshots.
    QTemporaryDir dataHome(base + QStringLiteral("QuilloryData-XXXXXX"));
    ASSERT_TRUE(dataHome.isValid());
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    // Every kept or refused entry is logged; only the files matter here.
    const int savedLevel = gLogLevel.exchange(0);
    std::mt19937 random(20261212);
    for (int i = 0; i < kLibraries; ++i) {
        QTemporaryDir dir(base + QStringLiteral("QuilloryLibrary-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        // The oracle compares paths as text, so links in the temporary folder's own path are
        // resolved first.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const test::RandomLibrary library(root, random);
        const Choices choices = randomChoices(random);
        // Even rounds go to the Trash and odd ones delete, 500 of each in a full run.
        const bool toTrash = i % 2 == 0;
        const Snapshot before = snapshot(root);
        const DisposalReport report = clean(library, choices, toTrash);
        const Snapshot after = snapshot(root);
        const Oracle oracle(library, before, choices);
        SCOPED_TRACE(QStringLiteral("library %1 in %2").arg(i).arg(root).toStdString());
        for (const auto& [path, node] : before) {
            const auto left = after.find(path);
            if (left == after.end())
                EXPECT_TRUE(oracle.mayRemove(path)) << "removed " << path.toStdString();
            else
                EXPECT_EQ(left->second, node) << "changed " << path.toStdString();
        }
        for (const auto& [path, node] : after) {
            EXPECT_TRUE(before.count(path)) << "appeared " << path.toStdString();
            if (oracle.shouldHaveGone(path)) {
                // A reported failure excuses the file itself and, when a folder was reported,
                // everything below it.
                const bool failed = std::any_of(report.failed.begin(), report.failed.end(), [&](const QString& f) {
                    return f == path || isBelow(path, f);
                });
                EXPECT_TRUE(failed) << "left behind " << path.toStdString();
            }
        }
        // Only permissions can make a removal fail here, and root has them all.
        if (geteuid() == 0) {
            // For root this closes the excuse accepted above: no failure may be reported at all.
            EXPECT_EQ(report.failed, QStringList());
        }
        if (toTrash)
            QDir(dataHome.path() + QStringLiteral("/Trash")).removeRecursively();
        // Has to run before dir is destroyed, since QTemporaryDir cannot empty folders that the
        // user may not write to.
        library.makeWritable();
        // Leaves the loop rather than the test, so the log level and environment are still
        // restored.
        if (HasFailure())
            break;
    }
    gLogLevel = savedLevel;
    // A null value means the variable was not set, which differs from set but empty, so it is
    // removed again.
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
}

} // namespace
} // namespace qy
