/*
 * Builds real folder trees in a temporary directory, runs the cleaners on them and checks which
 * files are gone, which remain and what the disposal reports. For EventFolderCleaner the fixture
 * makes one library with one event; a test fills an EventCleanRequest, passes it to clean with a
 * MediaDisposal and then looks at the disk and the report. Links to a folder outside the library
 * show that cleaning does not reach through them. The last test does the same for
 * ExternalMediaCleaner, which works from an explicit list of files.
 */
#include "cleaning/event_folder_cleaner.h"
#include "cleaning/external_media_cleaner.h"
#include "support/unprivileged.h"
#include "fixtures/fixture_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace qy {
namespace {

using test::FixtureFiles;

// One library with one event, every kind of generated media in it, and a
// folder outside the library that links point at.
class EventFolderCleanerTest : public ::testing::Test {
protected:
    // XDG_DATA_HOME is pointed into the temporary directory before any test body runs, because the
    // home trash lies under it. Without this, the trash test would fill the trash of whoever runs
    // the tests. The old value is kept for TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        build();
    }

    // Makes the library afresh.
    void build()
    {
        // The canonical path matters because the tests compare full path strings; a temporary
        // directory reached through a link would otherwise give a different spelling from a
        // resolved one.
        m_library = QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/Lib.fcpbundle");
        // Removes links themselves without entering them, so the folder outside survives a
        // rebuild. Tests with several cases call build again for each one, since the previous case
        // has deleted part of the tree.
        QDir(m_library).removeRecursively();
        m_event = m_library + QStringLiteral("/Event");
        m_outside = QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/Outside");
        write(m_outside + QStringLiteral("/original.mov"));
        for (const char* path :
             { "Render Files/High Quality Media/0A/Frame.mov", "Render Files/Thumbnail Media/0B/thumb.png",
               "Transcoded Media/Proxy Media/clip.mov", "Transcoded Media/Proxy Media/Sub/deep.mov",
               "Transcoded Media/Proxy Media/.hidden", "Analysis Files/Optical Flow/flow.data",
               "Shared Items/0C/ShareStatus.plist", "Shared Items/0C/Export.mov", "Shared Items/.hidden.mov",
               "Transcoded Media/High Quality Media/internal.mov", "Transcoded Media/High Quality Media/missing.mov",
               "Transcoded Media/High Quality Media/offline.mov", "Transcoded Media/High Quality Media/gone.mov",
               "Transcoded Media/High Quality Media/.hidden.mov", "Original Media/internal.mov" })
            write(m_event + QLatin1Char('/') + QLatin1String(path));
        // The first three links sit among generated media and must outlive a clean. The last two
        // stand in for originals: offline.mov points at a file that exists outside the library,
        // gone.mov at one that does not.
        link(m_outside + QStringLiteral("/original.mov"), QStringLiteral("Transcoded Media/Proxy Media/linked.mov"));
        link(m_outside + QStringLiteral("/original.mov"), QStringLiteral("Transcoded Media/High Quality Media/linked.mov"));
        link(m_outside, QStringLiteral("Transcoded Media/Proxy Media/Linked Folder"));
        link(m_outside + QStringLiteral("/original.mov"), QStringLiteral("Original Media/offline.mov"));
        link(m_outside + QStringLiteral("/absent.mov"), QStringLiteral("Original Media/gone.mov"));
    }

    // qgetenv gives a null array for an unset variable, which differs from one set to nothing, so
    // the variable is removed again in the first case and restored in the second.
    void TearDown() override
    {
        if (m_savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    static void write(const QString& path) { FixtureFiles::writeFile(path, QByteArrayLiteral("media")); }
    void link(const QString& target, const QString& relative)
    {
        FixtureFiles::makeSymlink(target, m_event + QLatin1Char('/') + relative);
    }
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is asked too.
    // A link counts as present whether or not its target is.
    bool exists(const QString& relative) const
    {
        const QFileInfo info(m_event + QLatin1Char('/') + relative);
        return info.exists() || info.isSymLink();
    }

    // Asks for the given kinds in the event named Event, and always carries a rule for optimized
    // files. The records name missing, offline and gone but not internal, so internal.mov is the
    // one removed by default. The references tie offline.mov to an existing outside file and
    // gone.mov to an absent one; missing has no reference at all.
    EventCleanRequest request(std::initializer_list<GeneratedMediaKind> kinds) const
    {
        EventCleanRequest r;
        r.containerPath = m_library;
        r.eventPathFromContainer = QStringLiteral("Event");
        for (GeneratedMediaKind kind : kinds)
            r.kinds[kind] = true;
        HQMediaRecords records;
        records.insert(QStringLiteral("missing"), { true, QStringLiteral("missing"), 5 });
        records.insert(QStringLiteral("offline"), { true, QStringLiteral("other"), 5 });
        records.insert(QStringLiteral("gone"), { true, QStringLiteral("other"), 5 });
        r.hqRule = HQMediaRule(records, { { QStringLiteral("offline.mov"), false, m_outside + QStringLiteral("/original.mov") },
                                          { QStringLiteral("gone.mov"), true, m_outside + QStringLiteral("/absent.mov") } });
        return r;
    }

    QTemporaryDir m_dir;
    QByteArray m_savedDataHome;
    QString m_library;
    QString m_event;
    QString m_outside;
};

TEST_F(EventFolderCleanerTest, EachKindRemovesOnlyItsOwnMedia)
{
    struct Case {
        GeneratedMediaKind kind;
        bool renderThumbs;
        QStringList gone;
        QStringList kept;
    };
    // Each row names one kind, what must go and what must stay. Render without thumbnails takes
    // just the high quality folder, while with them the whole Render Files folder goes. A plain
    // proxy subfolder goes with its contents, but hidden files and links stay, and so does the
    // status plist among shared items.
    const QList<Case> cases = {
        { GeneratedMediaKind::Render, false, { "Render Files/High Quality Media" }, { "Render Files/Thumbnail Media/0B/thumb.png" } },
        { GeneratedMediaKind::Render, true, { "Render Files" }, {} },
        { GeneratedMediaKind::Proxy, false,
          { "Transcoded Media/Proxy Media/clip.mov", "Transcoded Media/Proxy Media/Sub" },
          { "Transcoded Media/Proxy Media/.hidden", "Transcoded Media/Proxy Media/linked.mov",
            "Transcoded Media/Proxy Media/Linked Folder" } },
        { GeneratedMediaKind::Flow, false, { "Analysis Files/Optical Flow" }, { "Analysis Files" } },
        { GeneratedMediaKind::Shared, false, { "Shared Items/0C/Export.mov" },
          { "Shared Items/0C/ShareStatus.plist", "Shared Items/.hidden.mov" } },
        { GeneratedMediaKind::HQ, false, { "Transcoded Media/High Quality Media/internal.mov" },
          { "Transcoded Media/High Quality Media/missing.mov", "Transcoded Media/High Quality Media/offline.mov",
            "Transcoded Media/High Quality Media/gone.mov", "Transcoded Media/High Quality Media/.hidden.mov",
            "Transcoded Media/High Quality Media/linked.mov" } },
    };
    for (const Case& c : cases) {
        build();
        SCOPED_TRACE(int(c.kind));
        EventCleanRequest r = request({ c.kind });
        r.deleteRenderThumbs = c.renderThumbs;
        MediaDisposal disposal(false);
        EventFolderCleaner::clean(r, disposal);
        for (const QString& path : c.gone)
            EXPECT_FALSE(exists(path)) << path.toStdString();
        for (const QString& path : c.kept)
            EXPECT_TRUE(exists(path)) << path.toStdString();
        // Holds for every kind: originals inside the event and the file that the links point at
        // are untouched, and nothing kept on purpose is counted as a failure.
        EXPECT_TRUE(exists(QStringLiteral("Original Media/internal.mov")));
        EXPECT_TRUE(QFile::exists(m_outside + QStringLiteral("/original.mov")));
        EXPECT_TRUE(disposal.report().failed.isEmpty());
    }
}

TEST_F(EventFolderCleanerTest, OptimizedFilesFollowTheirOriginals)
{
    struct Case {
        bool evenIfOffline;
        QStringList gone;
        QStringList kept;
    };
    // Allowing offline originals moves offline.mov from kept to gone, because its original is
    // known to exist elsewhere. missing.mov and gone.mov stay either way, since no original can be
    // found for them.
    for (const Case& c : { Case { false, { "internal" }, { "missing", "offline", "gone" } },
                           Case { true, { "internal", "offline" }, { "missing", "gone" } } }) {
        build();
        EventCleanRequest r = request({ GeneratedMediaKind::HQ });
        r.evenIfOriginalIsOffline = c.evenIfOffline;
        MediaDisposal disposal(false);
        EventFolderCleaner::clean(r, disposal);
        for (const QString& name : c.gone)
            EXPECT_FALSE(exists(QStringLiteral("Transcoded Media/High Quality Media/%1.mov").arg(name))) << name.toStdString();
        for (const QString& name : c.kept)
            EXPECT_TRUE(exists(QStringLiteral("Transcoded Media/High Quality Media/%1.mov").arg(name))) << name.toStdString();
        // The report's kept list holds just the files that the rule spared. The hidden file and
        // the link in the same folder also remain on disk but are not counted: the first case
        // expects 3, not 5.
        EXPECT_EQ(disposal.report().kept.size(), c.kept.size());
    }
}

TEST_F(EventFolderCleanerTest, NothingIsReachedThroughALinkedKindFolderOrEvent)
{
    // The proxy folder and a second event are links to the folder outside.
    QDir(m_event + QStringLiteral("/Transcoded Media/Proxy Media")).removeRecursively();
    write(m_outside + QStringLiteral("/clip.mov"));
    link(m_outside, QStringLiteral("Transcoded Media/Proxy Media"));
    FixtureFiles::makeSymlink(m_event, m_library + QStringLiteral("/Linked Event"));
    EventCleanRequest r = request({ GeneratedMediaKind::Proxy, GeneratedMediaKind::Render });
    MediaDisposal disposal(false);
    EventFolderCleaner::clean(r, disposal);
    EXPECT_TRUE(QFile::exists(m_outside + QStringLiteral("/clip.mov")));
    EXPECT_TRUE(QFileInfo(m_event + QStringLiteral("/Transcoded Media/Proxy Media")).isSymLink());
    // Render files in the same request do go, which shows that the clean ran and passed over the
    // linked proxy folder alone.
    EXPECT_FALSE(exists(QStringLiteral("Render Files/High Quality Media")));

    // Puts render media back in the real event, then cleans by way of the linked event name. The
    // link resolves to this very event, so the file would vanish if an event that is a link were
    // accepted.
    write(m_event + QStringLiteral("/Render Files/High Quality Media/again.mov"));
    r.eventPathFromContainer = QStringLiteral("Linked Event");
    EventFolderCleaner::clean(r, disposal);
    EXPECT_TRUE(exists(QStringLiteral("Render Files/High Quality Media/again.mov")));
}

TEST_F(EventFolderCleanerTest, TrashKeepsTheMediaAndRecordsWhereItWas)
{
    MediaDisposal disposal(true);
    EventFolderCleaner::clean(request({ GeneratedMediaKind::Proxy }), disposal);
    EXPECT_FALSE(exists(QStringLiteral("Transcoded Media/Proxy Media/clip.mov")));
    const QString trash = m_dir.filePath(QStringLiteral("data/Trash"));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/files/clip.mov")));
    QFile info(trash + QStringLiteral("/info/clip.mov.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // The trash record holds the absolute path percent-encoded with slashes left as they are, so
    // Proxy Media is written as Proxy%20Media.
    EXPECT_TRUE(info.readAll().contains("Path=" + QUrl::toPercentEncoding(m_event + QStringLiteral("/Transcoded Media/Proxy Media/clip.mov"), "/")));
}

// What cannot be removed, listed or opened is reported as a failure and the
// rest goes. Run as an unprivileged owner of the library: root may do anything.
TEST_F(EventFolderCleanerTest, WhatCannotBeRemovedOrReadIsReportedAndTheRestGoes)
{
    const auto setMode = [](const QString& path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); };
    struct Case {
        const char* name;
        const char* folder; // made unusable
        mode_t mode;
        GeneratedMediaKind kind;
        const char* failed;
        const char* gone;
    };
    // Mode 0500 lets the owner list and enter a folder but not remove entries, so the file inside
    // is what fails. Mode 0300 allows entering and changing but not listing, so the folder itself
    // is reported. In the last row the kind folder cannot be listed, so no file is expected to go.
    const Case cases[] = {
        { "read-only subfolder", "Transcoded Media/Proxy Media/Sub", 0500, GeneratedMediaKind::Proxy,
          "Transcoded Media/Proxy Media/Sub/deep.mov", "Transcoded Media/Proxy Media/clip.mov" },
        { "unreadable subfolder", "Transcoded Media/Proxy Media/Sub", 0300, GeneratedMediaKind::Proxy,
          "Transcoded Media/Proxy Media/Sub", "Transcoded Media/Proxy Media/clip.mov" },
        { "unreadable kind folder", "Shared Items", 0300, GeneratedMediaKind::Shared, "Shared Items", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        const QString folder = m_event + QLatin1Char('/') + QLatin1String(c.folder);
        // Root ignores permission bits, so under root the tree is handed to an unprivileged user
        // who then runs the clean. lchown changes a link rather than its target, which leaves the
        // outside folder's owner alone.
        if (geteuid() == 0) {
            ::lchown(QFile::encodeName(m_library).constData(), test::kNobody, test::kNobody);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(QFile::encodeName(m_library).toStdString()))
                ::lchown(entry.path().c_str(), test::kNobody, test::kNobody);
        }
        setMode(folder, c.mode);
        DisposalReport report;
        {
            // Confined to this block so that the switch of user covers the clean and little else.
            // The report is copied out because the disposal ends with the block as well.
            std::optional<test::Unprivileged> nobody;
            if (geteuid() == 0) {
                nobody.emplace(m_library);
                ASSERT_TRUE(nobody->ok());
            }
            MediaDisposal disposal(false);
            EventFolderCleaner::clean(request({ c.kind }), disposal);
            report = disposal.report();
        }
        // Access is given back before the checks and before the next build, which could not empty
        // a folder left at 0500 as an ordinary user.
        setMode(folder, 0700);
        EXPECT_EQ(report.failed, QStringList { m_event + QLatin1Char('/') + QLatin1String(c.failed) });
        if (c.gone) {
            EXPECT_FALSE(exists(QLatin1String(c.gone)));
        }
    }
}

TEST(ExternalMediaCleaner, RemovesOnlyListedPlainFilesInsideTheMediaFolder)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString media = root + QStringLiteral("/Media");
    for (const char* path : { "Media/Transcoded Media/Proxy Media/p.mov", "Media/Transcoded Media/High Quality Media/h.mov",
                              "Media/Transcoded Media/High Quality Media/m.mov", "Media/Final Cut Original Media/o.mov",
                              "Outside/secret.mov" })
        FixtureFiles::writeFile(root + QLatin1Char('/') + QLatin1String(path), "x");
    FixtureFiles::makeSymlink(root + QStringLiteral("/Outside"), media + QStringLiteral("/Transcoded Media/Linked"));
    ExternalCleanRequest request;
    request.mediaFolderPath = media;
    // Two of the six entries may go: p.mov, and h.mov because offline originals are allowed below.
    // m.mov stays since its original is missing. The Linked entry passes through a link and the
    // ../ entry climbs out, both ending at Outside/secret.mov. o.mov is inside the media folder
    // but not among the transcoded media.
    request.files = { { "/Transcoded Media/Proxy Media/p.mov", false, OriginalStatus::Available },
                      { "/Transcoded Media/High Quality Media/h.mov", true, OriginalStatus::Offline },
                      { "/Transcoded Media/High Quality Media/m.mov", true, OriginalStatus::Missing },
                      { "/Transcoded Media/Linked/secret.mov", false, OriginalStatus::Available },
                      { "/../Outside/secret.mov", false, OriginalStatus::Available },
                      { "/Final Cut Original Media/o.mov", false, OriginalStatus::Available } };
    request.evenIfOriginalIsOffline = true;
    MediaDisposal disposal(false);
    ExternalMediaCleaner::clean(request, disposal);
    // The exact list is compared, so an extra removal, a different order or another spelling of
    // the paths would fail here.
    EXPECT_EQ(disposal.report().removed, QStringList({ media + "/Transcoded Media/Proxy Media/p.mov",
                                                       media + "/Transcoded Media/High Quality Media/h.mov" }));
    EXPECT_TRUE(QFile::exists(media + "/Transcoded Media/High Quality Media/m.mov"));
    EXPECT_TRUE(QFile::exists(root + "/Outside/secret.mov"));
    EXPECT_TRUE(QFile::exists(media + "/Final Cut Original Media/o.mov"));
}

} // namespace
} // namespace qy
