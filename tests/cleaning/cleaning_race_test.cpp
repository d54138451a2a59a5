#include "cleaning/event_folder_cleaner.h"
#include "logging/log.h"
#include "platform/tree_remover.h"
#include "support/folder_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>

namespace qy {
namespace {

constexpr int kTrials = 1000;

void write(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("media");
}

// A thread that exchanges a folder of the library with a link to the
// outside folder, and back, as fast as it can while a trial runs. It lives
// for the whole test so that each trial starts with it already swapping.
class Swapper {
public:
    Swapper()
    {
        m_thread = std::thread([this] {
            int seen = 0;
            std::minstd_rand random(std::random_device {}());
            std::uniform_int_distribution<int> pause(0, 180);
            while (!m_quit.load()) {
                const int generation = m_generation.load();
                if (generation != seen) {
                    seen = generation;
                    m_acknowledged = generation;
                }
                if (!m_active.load()) {
                    // Asleep between trials: a spinning thread would take a
                    // core from the other tests for the whole run. A short
                    // sleep, not an atomic wait: a wake-up lost there would
                    // leave the next trial waiting for a swapper that sleeps.
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
                if (renameat2(AT_FDCWD, m_folder.constData(), AT_FDCWD, m_link.constData(), RENAME_EXCHANGE) == 0)
                    ++m_swaps;
                ++m_attempts;
                // A short busy pause of random length: a rename storm would
                // slow every path lookup on the disk and stretch the test
                // without adding races, and a fixed rhythm can lock step with
                // a slowed-down clean so that it never meets the folder.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20 + pause(random));
                while (std::chrono::steady_clock::now() < until) { }
            }
        });
    }
    ~Swapper()
    {
        m_quit = true;
        m_thread.join();
    }
    // Starts swapping and returns once the folder has gone and come back,
    // so that the clean starts in the middle of the swapping.
    void start(const QString& folder, const QString& link)
    {
        m_folder = QFile::encodeName(folder);
        m_link = QFile::encodeName(link);
        m_attempts = 0;
        m_active = true;
        ++m_generation;
        while (m_attempts.load() < 2)
            std::this_thread::yield();
    }
    // Stops swapping and returns once the thread no longer touches the paths.
    long stop()
    {
        m_active = false;
        const int generation = ++m_generation;
        while (m_acknowledged.load() != generation)
            std::this_thread::yield();
        return m_swaps.exchange(0);
    }

private:
    QByteArray m_folder;
    QByteArray m_link;
    std::atomic<bool> m_active { false };
    std::atomic<bool> m_quit { false };
    std::atomic<int> m_generation { 0 };
    std::atomic<int> m_acknowledged { 0 };
    std::atomic<int> m_attempts { 0 };
    std::atomic<long> m_swaps { 0 };
    std::thread m_thread;
};

struct RaceKind {
    const char* name;
    GeneratedMediaKind kind;
    // The folders of the event exchanged with a link, one per trial in turn:
    // the kind's folder and the folder above or below it.
    const char* swapped[2];
};

struct Tally {
    long trials = 0, removed = 0, refused = 0, swaps = 0;
};

// Cleans many small events, each while a thread keeps exchanging one of its
// generated-media folders (or the folder above it) with a link to a folder
// outside the library. Whatever the timing, nothing outside is opened,
// read, moved or removed: the outside folders are watched with inotify and
// compared with what they held.
class CleaningRaceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/") : QDir::tempPath() + QLatin1Char('/');
        m_dir.emplace(base + QStringLiteral("QuilloryRace-XXXXXX"));
        ASSERT_TRUE(m_dir->isValid());
        m_root = QFileInfo(m_dir->path()).canonicalFilePath();
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root + QStringLiteral("/data")));
        m_savedLevel = gLogLevel.exchange(0);
        m_outside = m_root + QStringLiteral("/Outside");
        for (const char* path : { "Document.txt", "High Quality Media/Document.mov", "Sub/Document.mov" })
            write(m_outside + QLatin1Char('/') + QLatin1String(path));
        for (const char* folder : { "", "/High Quality Media", "/Sub" })
            ASSERT_TRUE(m_watch.add(m_outside + QLatin1String(folder)));
    }
    void TearDown() override
    {
        gLogLevel = m_savedLevel;
        if (m_savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    void run(const RaceKind& race, bool toTrash)
    {
        Tally tally;
        const QString library = m_root + QStringLiteral("/Library.fcpbundle");
        for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
            const QString eventName = QStringLiteral("%1 %2").arg(QLatin1String(race.name)).arg(trial);
            const QString event = library + QLatin1Char('/') + eventName;
            for (const char* path : { "Render Files/High Quality Media/A.mov", "Render Files/High Quality Media/Sub/B.mov",
                                      "Shared Items/Export.mov", "Shared Items/Sub/Export.mov" })
                write(event + QLatin1Char('/') + QLatin1String(path));
            const QString link = event + QStringLiteral("/.outside");
            ASSERT_EQ(symlink(QFile::encodeName(m_outside).constData(), QFile::encodeName(link).constData()), 0);

            EventCleanRequest request;
            request.containerPath = library;
            request.eventPathFromContainer = eventName;
            request.kinds[race.kind] = true;
            MediaDisposal disposal(toTrash);
            m_swapper.start(event + QLatin1Char('/') + QLatin1String(race.swapped[trial % 2]), link);
            EventFolderCleaner::clean(request, disposal);
            tally.swaps += m_swapper.stop();
            ++tally.trials;
            tally.removed += disposal.report().removed.size();
            tally.refused += disposal.report().failed.size();
            // An emptied trash keeps the trashed names free, as a user's would.
            platform::removeTree(m_root + QStringLiteral("/data/Trash"));
            const QStringList events = m_watch.events();
            EXPECT_TRUE(events.isEmpty()) << "trial " << trial << ": outside " << events.join(QStringLiteral(", ")).toStdString();
        }
        for (const char* path : { "Document.txt", "High Quality Media/Document.mov", "Sub/Document.mov" }) {
            QFile file(m_outside + QLatin1Char('/') + QLatin1String(path));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "media") << path;
        }
        EXPECT_EQ(QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 3);
        EXPECT_GT(tally.removed, 0) << "the cleans never got to remove anything";
        std::cout << race.name << (toTrash ? " to the Trash" : " deleted") << ": " << tally.trials << " trials, "
                  << tally.removed << " items removed, " << tally.refused << " refused as changed, " << tally.swaps
                  << " swaps" << std::endl;
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_root;
    QString m_outside;
    test::FolderWatch m_watch;
    Swapper m_swapper;
    QByteArray m_savedDataHome;
    int m_savedLevel = 0;
};

TEST_P(CleaningRaceTest, RenderFoldersSwappedForALink)
{
    run({ "Render", GeneratedMediaKind::Render, { "Render Files/High Quality Media", "Render Files" } }, GetParam());
}

TEST_P(CleaningRaceTest, SharedItemsFoldersSwappedForALink)
{
    run({ "Shared Items", GeneratedMediaKind::Shared, { "Shared Items", "Shared Items/Sub" } }, GetParam());
}

INSTANTIATE_TEST_SUITE_P(TrashAndDelete, CleaningRaceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ToTrash" : "Delete"; });

} // namespace
} // namespace qy
