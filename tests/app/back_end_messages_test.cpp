#include "app/back_end_messages.h"

#include "app/running_app.h"
#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "fixtures/media_maker.h"
#include "logging/lg_log_message.h"
#include "logging/lg_tty_logger.h"
#include "logging/log.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "ui/media_preview.h"
#include "ui/picture_view.h"
#include "volumes/volume_instance.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace qy {
namespace {

using test::waitUntil;

Q_LOGGING_CATEGORY(multimediaCategory, "qt.multimedia.ffmpeg.decoder")

// Everything the process writes to its standard error meanwhile, kept in a file.
class TerminalCapture {
public:
    TerminalCapture()
        : m_path(m_dir.filePath(QStringLiteral("stderr")))
    {
        fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd
            = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~TerminalCapture() { release(); }
    QString release()
    {
        if (m_saved >= 0) {
            fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_saved = -1;
};

class BackEndMessagesTest : public ::testing::Test {
protected:
    // The next test finds Qt's messages and FFmpeg's log as they were.
    void TearDown() override { BackEndMessages::setVerbose(true); }
};

// Opening and playing a movie, the player probes sound outputs and hardware
// decoders (PulseAudio, VA-API, CUDA, VDPAU) and says so: none of it reaches
// the terminal, with a display (where VDPAU's driver library prints straight
// to standard error) as without.
TEST_F(BackEndMessagesTest, APreviewedMovieLeavesTheTerminalQuiet)
{
    QTemporaryDir dir;
    test::MediaMaker maker(dir.path());
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make a movie";
    const QString path = maker.movie(QStringLiteral("clip.mp4"), { QStringLiteral("libx264") });

    TerminalCapture terminal;
    BackEndMessages::install(false);
    {
        MediaPreview preview;
        preview.resize(320, 240);
        preview.show();
        auto file = std::make_shared<QFile>(path);
        ASSERT_TRUE(file->open(QIODevice::ReadOnly));
        preview.setMedia(path, file, QStringLiteral("MPEG-4"));
        ASSERT_TRUE(waitUntil([&] {
            return preview.showing() == MediaPreview::Showing::Movie
                && !preview.frameView()->picture().isNull();
        }));
        preview.togglePlaying();
        ASSERT_TRUE(waitUntil([&] { return preview.playing(); }));
        ASSERT_TRUE(waitUntil([&] { return !preview.playing(); })); // the one-second movie ends
    }
    const QString written = terminal.release();
    EXPECT_TRUE(written.trimmed().isEmpty()) << written.toStdString();
}

// Without verbose mode only critical messages and our own log pass; in it
// everything does, Qt's, FFmpeg's and a C library's alike.
TEST_F(BackEndMessagesTest, VerboseModeLetsEveryMessageThrough)
{
    struct Case {
        bool verbose;
        QStringList shown;
        QStringList hidden;
    };
    const QStringList all { "a debug line", "a warning line", "a category line", "an FFmpeg line", "a C library line",
        "a critical line", "our own log line" };
    for (const Case& c : { Case { false, all.mid(5), all.mid(0, 5) }, Case { true, all, {} } }) {
        TerminalCapture terminal;
        BackEndMessages::install(c.verbose);
        QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.*=true"));
        qDebug("a debug line");
        qWarning("a warning line");
        qCWarning(multimediaCategory, "a category line");
        av_log(nullptr, AV_LOG_ERROR, "an FFmpeg line\n");
        // As a hardware decoder's driver library says it could not be opened.
        std::fprintf(stderr, "a C library line\n");
        qCritical("a critical line");
        LGTTYLogger(STDERR_FILENO)
            .logMessage(LGLogMessage(QStringLiteral("our own log line"), LogLevelDefault, LogFlagWarning, 0, __FILE__,
                __func__, __LINE__));
        const QString written = terminal.release();
        for (const QString& line : c.shown)
            EXPECT_TRUE(written.contains(line)) << c.verbose << " " << line.toStdString();
        for (const QString& line : c.hidden)
            EXPECT_FALSE(written.contains(line)) << c.verbose << " " << line.toStdString();
    }
    QLoggingCategory::setFilterRules(QString());
}

// Starts the application with the arguments given, its home and data in the
// folder given.
void startAtHome(QProcess& app, const QTemporaryDir& home, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    app.setProcessEnvironment(env);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../quillory"), arguments);
}

// The back-ends are held back, but not what the application itself has to
// say on the terminal: a mistaken option is told there, without verbose
// mode, with where to look for the right one.
TEST_F(BackEndMessagesTest, AMistakenOptionIsToldOnTheTerminal)
{
    QTemporaryDir home;
    QProcess app;
    startAtHome(app, home, { QStringLiteral("--no-such-option") });
    ASSERT_TRUE(app.waitForFinished(test::DeadlineMs));
    EXPECT_EQ(app.exitCode(), 1);
    const QString written = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(written.contains(QStringLiteral("Unknown option 'no-such-option'"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("See 'quillory --help' for the options."))) << written.toStdString();
}

// The help names the program by its name, however it was started (here by
// a path to it), as the mistaken option's hint does.
TEST_F(BackEndMessagesTest, TheHelpNamesTheProgramByItsName)
{
    QTemporaryDir home;
    for (const QString& option : { QStringLiteral("--help"), QStringLiteral("--help-all") }) {
        SCOPED_TRACE(option.toStdString());
        QProcess app;
        startAtHome(app, home, { option });
        ASSERT_TRUE(app.waitForFinished(test::DeadlineMs));
        EXPECT_EQ(app.exitCode(), 0);
        const QString written = QString::fromUtf8(app.readAllStandardOutput());
        EXPECT_TRUE(written.startsWith(QStringLiteral("Usage: quillory [options] [paths...]\n"))) << written.toStdString();
    }
}

// Started from a terminal without --verbose over a disk of a hundred
// libraries, the application prints nothing while nothing goes wrong: not
// its start, the crawl that catalogues them, its saves, nor its quit.
TEST(QuietTerminalTest, AStartOverAHundredLibrariesPrintsNothing)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the libraries lie on a scratch disk, which needs root";
    auto disk = test::ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    constexpr int kLibraries = 100;
    for (int i = 0; i < kLibraries; ++i) {
        test::LibraryFixture library(disk->filePath(QStringLiteral("Projects")), QStringLiteral("Library %1").arg(i));
        library.addEvent(QStringLiteral("Day 1")).addRenderFile(1000);
    }
    RunningApp app;
    app.setVerbose(false);
    app.setDiscoveryScope(disk->mountPoint());
    // Other tests' disks come and go meanwhile: one that hangs would hold
    // the quit, one with a garbage marker is rightly logged.
    app.setMountsMadeLaterUnseen(true);
    app.start();
    Catalogue::registerArchiveClasses();
    const auto catalogued = [&] {
        auto catalogue = Catalogue::create(app.dataFolder());
        if (!QFile::exists(app.catalogueFile()) || !catalogue->loadLibraries())
            return 0;
        int count = 0;
        for (const auto& volume : catalogue->volumes())
            count += int(volume->rootItems().size());
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return catalogued() == kLibraries; })) << app.log();
    EXPECT_GE(app.quitWith(SIGTERM), 0);
    EXPECT_TRUE(app.endedNormally());
    EXPECT_EQ(app.log(), "");
}

} // namespace
} // namespace qy
