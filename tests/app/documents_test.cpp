// Libraries and folders given to the application: at launch, or to a second
// launch that hands them to the running copy and exits.

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/root_item.h"
#include "support/event_loop.h"
#include "support/recent_list.h"
#include "support/scratch_mount.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace qy {
namespace {

using test::ScratchMount;

// Two scratch disks with a library each, a folder and a plain file on the first, and one home
// folder shared by the launches and by the test that reads the results.
class DocumentsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the body can use both disks
        // without checking them.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the libraries lie on scratch disks, which needs root";
        ASSERT_TRUE(m_home.isValid());
        m_edit = ScratchMount::tmpfs(QStringLiteral("Edit"));
        m_archive = ScratchMount::tmpfs(QStringLiteral("Archive"));
        ASSERT_TRUE(m_edit && m_archive);
        test::LibraryFixture(m_edit->mountPoint(), QStringLiteral("Wedding")).addEvent(QStringLiteral("Day 1"));
        test::LibraryFixture(m_archive->mountPoint(), QStringLiteral("Interview")).addEvent(QStringLiteral("Day 1"));
        QDir().mkpath(m_edit->filePath(QStringLiteral("Footage")));
        QFile notes(m_edit->filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    }

    // Each launch gets the same folders under m_home, so the second one meets the data and runtime
    // folder of the first, and neither uses those of the person running the tests.
    void start(QProcess& app, const QStringList& paths) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Discovery is confined to a path that holds neither scratch disk, so the libraries saved
        // in the end came from the paths given.
        env.insert(QStringLiteral("QUILLORY_DISCOVERY_SCOPE"), QStringLiteral("/nowhere"));
        QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
        app.setProcessEnvironment(env);
        // With the channels merged, readAll() returns standard error along with standard output.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../quillory"),
            QStringList { QStringLiteral("--verbose") } + paths);
    }

    // Reads the running copy's output until it holds the line.
    static bool waitFor(QProcess& app, QByteArray& output, const QByteArray& line, int times = 1)
    {
        // The count covers all output gathered so far, not just the new part, so a line split
        // between two reads is still found. The deadline applies to each wait for more output, not
        // to the whole call.
        while (output.count(line) < times && app.waitForReadyRead(test::DeadlineMs))
            output += app.readAll();
        // Counted again, because the loop also ends when the deadline passes or the process exits.
        return output.count(line) >= times;
    }

    QTemporaryDir m_home;
    std::unique_ptr<ScratchMount> m_edit;
    std::unique_ptr<ScratchMount> m_archive;
};

TEST_F(DocumentsTest, BundlesBecomeLibrariesAndFoldersSourcesFromEitherLaunch)
{
    QProcess first;
    // Two of the four can be opened, the library and the folder. "Gone" was never created and
    // notes.txt is neither a bundle nor a folder, hence "2 of the 4" below.
    start(first, { m_edit->filePath("Wedding.fcpbundle"), m_edit->filePath("Footage"), m_edit->filePath("Gone.fcpbundle"),
                     m_edit->filePath("notes.txt") });
    ASSERT_TRUE(first.waitForStarted(test::DeadlineMs));
    QByteArray output;
    ASSERT_TRUE(waitFor(first, output, "Opened 2 of the 4 paths given")) << output.toStdString();

    QProcess second;
    start(second, { m_archive->filePath("Interview.fcpbundle") });
    ASSERT_TRUE(second.waitForFinished(test::DeadlineMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAll().contains("already running"));
    // The line comes from the first process, which shows that the path was handed over and not
    // opened by the second.
    ASSERT_TRUE(waitFor(first, output, "Opened 1 of the 1 paths given")) << output.toStdString();

    // The exit code 0 below shows that the signal leads to an orderly quit. The catalogue is read
    // only after that, when the application no longer writes to it.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(test::DeadlineMs));
    EXPECT_EQ(first.exitCode(), 0);

    Catalogue::registerArchiveClasses();
    auto saved = Catalogue::create(m_home.filePath(QStringLiteral("data/Quillory")));
    ASSERT_TRUE(saved->loadLibraries());
    QStringList libraries;
    QStringList sources;
    for (const auto& volume : saved->volumes()) {
        for (const auto& item : volume->rootItems())
            libraries << QFileInfo(item->pathFromMountPoint()).fileName();
        for (const auto& source : volume->sources()) {
            // Sources of other types are passed over. cleanPath() drops a trailing slash, so the
            // path can be compared with the one given.
            if (const auto folder = std::dynamic_pointer_cast<SourceInstance>(source))
                sources << QDir::cleanPath(folder->path());
        }
    }
    // The order of the volumes does not matter to the test, so the names are sorted before they
    // are compared.
    libraries.sort();
    EXPECT_EQ(libraries, (QStringList { "Interview.fcpbundle", "Wedding.fcpbundle" }));
    // The libraries must match exactly, so that no rejected path slips in, whereas other sources
    // may stand beside Footage.
    EXPECT_TRUE(sources.contains(m_edit->filePath("Footage"))) << sources.join(", ").toStdString();

    // Both libraries are among the desktop's recent files, under Quillory's name.
    const test::RecentList recent(m_home.filePath(QStringLiteral("data/recently-used.xbel")));
    EXPECT_EQ(recent.entries(), (std::map<QString, QStringList> { { m_edit->filePath("Wedding.fcpbundle"), { "Quillory" } },
                                                                  { m_archive->filePath("Interview.fcpbundle"), { "Quillory" } } }));
}

} // namespace
} // namespace qy
