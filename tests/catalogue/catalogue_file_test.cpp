#include "catalogue/catalogue_file.h"

#include "catalogue/catalogue.h"
#include "platform/keyed_archiver.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using qy::CatalogueFile;

namespace {

const char* kSaveLoopFolder = "QY_CATALOGUE_SAVE_LOOP";
constexpr int kLibraries = 1000;

QVariantList generation(int gen, int count = 3)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(QVariantMap { { QStringLiteral("generation"), gen },
            { QStringLiteral("path"), QStringLiteral("/Movies/Library %1.fcpbundle").arg(i) } });
    return list;
}

int generationOf(const QVariantList& volumes)
{
    return volumes.isEmpty() ? 0 : volumes.first().toMap().value(QStringLiteral("generation")).toInt();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeContents(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A lower limit than the catalogue's own, for files over it made cheaply.
constexpr qint64 kSmallLimit = 1024 * 1024;

class CatalogueFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("Quillory")); }
};

} // namespace

TEST_F(CatalogueFileTest, SaveRotatesTheBackupAndLoadsTheNewestCatalogue)
{
    CatalogueFile file(folder());
    ASSERT_TRUE(file.save(generation(1)));
    EXPECT_TRUE(QFile::exists(file.path()));
    const QByteArray first = contents(file.path());
    ASSERT_TRUE(file.save(generation(2)));

    EXPECT_FALSE(QFile::exists(file.savingPath()));
    EXPECT_EQ(contents(file.backupPath()), first);
    auto loaded = CatalogueFile(folder()).load();
    ASSERT_TRUE(loaded) << loaded.error().toStdString();
    EXPECT_FALSE(loaded->fromBackup);
    EXPECT_EQ(loaded->volumes, generation(2));
}

TEST_F(CatalogueFileTest, NothingSavedLoadsAnEmptyCatalogue)
{
    auto loaded = CatalogueFile(folder()).load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->volumes.isEmpty());
    EXPECT_FALSE(loaded->fromBackup);
}

// A catalogue file missing or damaged (a crash of another program, a full
// disk, a user's edit) falls back to the backup; the next save keeps that
// good backup instead of backing up the damaged file.
TEST_F(CatalogueFileTest, LoadFallsBackToTheBackupWhenTheCatalogueIsMissingOrDamaged)
{
    const struct {
        const char* name;
        QByteArray replacement; // empty: the file is removed
    } cases[] = {
        { "missing", {} },
        { "truncated", QByteArray("bplist00\xd1\x01", 10) },
        { "not an archive", QByteArray("<?xml version=\"1.0\"?><plist><string>x</string></plist>") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        const QString where = scratch.filePath(QStringLiteral("Quillory"));
        CatalogueFile file(where);
        ASSERT_TRUE(file.save(generation(1)));
        ASSERT_TRUE(file.save(generation(2)));
        if (c.replacement.isEmpty())
            ASSERT_TRUE(QFile::remove(file.path()));
        else
            ASSERT_TRUE(writeContents(file.path(), c.replacement));

        CatalogueFile reopened(where);
        auto loaded = reopened.load();
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_TRUE(loaded->fromBackup);
        EXPECT_EQ(loaded->volumes, generation(1));

        const QByteArray goodBackup = contents(file.backupPath());
        ASSERT_TRUE(reopened.save(generation(3)));
        EXPECT_EQ(contents(file.backupPath()), goodBackup);
        EXPECT_EQ(CatalogueFile(where).load()->volumes, generation(3));
    }
}

// A catalogue that neither it nor its backup can be read from (damaged, or
// too large for the reader) never stops a start: both are kept aside under
// a dated name, the catalogue starts empty, and its first save is read back.
TEST_F(CatalogueFileTest, AnUnreadableCatalogueAndBackupAreKeptAsideAndTheCatalogueStartsEmpty)
{
    // Over the limit of the files below.
    const QByteArray tooLarge = QByteArray("bplist00") + QByteArray(kSmallLimit, '\0');
    // Read whole, but its volumes are not volumes (the check below refuses them).
    const QByteArray notVolumes = *qy::platform::KeyedArchiver::archivedData(QVariantMap {
        { QStringLiteral("version"), CatalogueFile::FormatVersion }, { QStringLiteral("volumes"), generation(1) } });
    const struct {
        const char* name;
        QByteArray catalogue; // empty: no such file
        QByteArray backup;
    } cases[] = {
        { "damaged, no backup", "garbage", {} },
        { "both damaged", "garbage", QByteArray("bplist00\xd1\x01", 10) },
        { "both larger than the reader takes", tooLarge, tooLarge },
        { "damaged, backup holds something other than volumes", "garbage", notVolumes },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        CatalogueFile file(scratch.path(), kSmallLimit);
        ASSERT_TRUE(writeContents(file.path(), c.catalogue));
        if (!c.backup.isEmpty()) {
            ASSERT_TRUE(writeContents(file.backupPath(), c.backup));
        }

        auto loaded = file.load([](const QVariant& value) { return value.metaType() != QMetaType::fromType<QVariantMap>(); });
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_TRUE(loaded->volumes.isEmpty());
        ASSERT_EQ(loaded->unreadableKeptAs.size(), c.backup.isEmpty() ? 1 : 2);
        EXPECT_FALSE(QFile::exists(file.path()));
        EXPECT_FALSE(QFile::exists(file.backupPath()));
        const QString stamped = QStringLiteral("^libraries\\.plist(\\.backup)?\\.unreadable-\\d{4}-\\d\\d-\\d\\d-\\d{6}$");
        for (const QString& aside : loaded->unreadableKeptAs)
            EXPECT_TRUE(QFileInfo(aside).fileName().contains(QRegularExpression(stamped))) << aside.toStdString();
        EXPECT_EQ(contents(loaded->unreadableKeptAs.first()), c.catalogue);

        ASSERT_TRUE(file.save(generation(2)));
        EXPECT_EQ(CatalogueFile(scratch.path()).load()->volumes, generation(2));
        EXPECT_EQ(contents(loaded->unreadableKeptAs.first()), c.catalogue);
    }
}

// A catalogue the reader would refuse (here larger than it reads) is never
// written: the last good catalogue and its backup stay as they were.
TEST_F(CatalogueFileTest, ASaveTheReaderWouldRefuseLeavesTheCatalogueAndBackup)
{
    CatalogueFile file(folder(), kSmallLimit);
    ASSERT_TRUE(file.save(generation(1)));
    ASSERT_TRUE(file.save(generation(2)));
    const QByteArray current = contents(file.path());
    const QByteArray backup = contents(file.backupPath());

    // Two bytes a character in the archive: over the limit.
    QVariantList huge = generation(3);
    huge.append(QString(kSmallLimit / 2 + 1, QChar(0xe9)));
    const qy::Status saved = file.save(huge);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().contains(QStringLiteral("larger than"))) << saved.error().toStdString();
    EXPECT_EQ(contents(file.path()), current);
    EXPECT_EQ(contents(file.backupPath()), backup);
    EXPECT_FALSE(QFile::exists(file.savingPath()));
    EXPECT_EQ(CatalogueFile(folder(), kSmallLimit).load()->volumes, generation(2));
}

// A disk without room for the new catalogue: the save fails with the
// system's reason, and the catalogue and its backup stay as they were.
TEST_F(CatalogueFileTest, ASaveToAFullDiskLeavesTheCatalogueAndBackup)
{
    if (!qy::test::ScratchMount::available())
        GTEST_SKIP() << "a small disk to fill needs root";
    for (const auto& disk : { qy::test::ScratchMount::tmpfs(QStringLiteral("Small")),
             qy::test::ScratchMount::ext4(QStringLiteral("Small")) }) {
        ASSERT_NE(disk, nullptr);
        CatalogueFile file(disk->filePath(QStringLiteral("Quillory")));
        ASSERT_TRUE(file.save(generation(1)));
        ASSERT_TRUE(file.save(generation(2)));
        const QByteArray current = contents(file.path());
        const QByteArray backup = contents(file.backupPath());

        QVariantList large = generation(3);
        large.append(QString(8 << 20, QChar(0xe9))); // 16 MB in the archive
        const qy::Status saved = file.save(large);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << saved.error().toStdString();
        EXPECT_EQ(contents(file.path()), current);
        EXPECT_EQ(contents(file.backupPath()), backup);
        EXPECT_FALSE(QFile::exists(file.savingPath()));
        EXPECT_TRUE(file.save(generation(4)));
        EXPECT_EQ(CatalogueFile(disk->filePath(QStringLiteral("Quillory"))).load()->volumes, generation(4));
    }
}

// The catalogue is our own file: it is not held to the limit of property
// lists read from libraries, which a catalogue of some 700 libraries passes.
TEST_F(CatalogueFileTest, ACatalogueLargerThanLibraryPropertyListsIsSavedAndLoadsBack)
{
    CatalogueFile file(folder());
    ASSERT_TRUE(file.save(generation(1)));
    QVariantList large = generation(2);
    // Two bytes a character in the archive.
    large.append(QString(qy::platform::kMaxPropertyListBytes / 2 + 1024, QChar(0xe9)));
    const qy::Status saved = file.save(large);
    ASSERT_TRUE(saved) << saved.error().toStdString();
    EXPECT_GT(QFileInfo(file.path()).size(), qy::platform::kMaxPropertyListBytes);
    const auto loaded = CatalogueFile(folder()).load();
    ASSERT_TRUE(loaded) << loaded.error().toStdString();
    EXPECT_FALSE(loaded->fromBackup);
    EXPECT_TRUE(loaded->volumes == large);
}

// A quit's save lays the catalogue out in the file's pages made ready for
// the size of the last save: a catalogue grown or shrunk since is saved
// whole, with nothing of the pages made ready left after it.
TEST_F(CatalogueFileTest, AQuitsSaveAfterALargerOrSmallerOneLoadsBack)
{
    CatalogueFile file(folder());
    QVariantList large = generation(2);
    large.append(QString(4 << 20, QChar(0xe9)));
    for (const QVariantList& volumes : { generation(1), large, generation(3), large }) {
        const auto snapshot = CatalogueFile::snapshot(volumes);
        ASSERT_TRUE(snapshot) << snapshot.error().toStdString();
        const qy::Status saved = file.write(*snapshot, nullptr, 0);
        ASSERT_TRUE(saved) << saved.error().toStdString();
        const auto loaded = CatalogueFile(folder()).load();
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_FALSE(loaded->fromBackup);
        EXPECT_TRUE(loaded->volumes == volumes);
    }
}

// An older catalogue is moved aside under its version, never deleted.
TEST_F(CatalogueFileTest, AnOlderFormatIsKeptAsideAndTheCatalogueStartsEmpty)
{
    const struct {
        QVariant version;
        const char* asideName;
    } cases[] = { { 2, "libraries.plist.v2" }, { QVariant(), "libraries.plist.v0" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asideName);
        QVariantMap root { { QStringLiteral("volumes"), generation(1) } };
        if (c.version.isValid())
            root.insert(QStringLiteral("version"), c.version);
        const auto data = qy::platform::KeyedArchiver::archivedData(QVariant(root));
        ASSERT_TRUE(data);
        QTemporaryDir scratch;
        CatalogueFile file(scratch.path());
        ASSERT_TRUE(writeContents(file.path(), *data));

        auto loaded = file.load();
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_TRUE(loaded->volumes.isEmpty());
        const QString aside = scratch.filePath(QString::fromLatin1(c.asideName));
        EXPECT_EQ(loaded->keptAsidePath, aside);
        EXPECT_EQ(contents(aside), *data);
        EXPECT_FALSE(QFile::exists(file.path()));

        ASSERT_TRUE(file.save(generation(2)));
        EXPECT_EQ(CatalogueFile(scratch.path()).load()->volumes, generation(2));
        EXPECT_EQ(contents(aside), *data);
    }
}

TEST_F(CatalogueFileTest, AFailedArchiveLeavesTheCatalogueAndBackupUntouched)
{
    CatalogueFile file(folder());
    ASSERT_TRUE(file.save(generation(1)));
    ASSERT_TRUE(file.save(generation(2)));
    const QByteArray current = contents(file.path());
    const QByteArray backup = contents(file.backupPath());

    EXPECT_FALSE(file.save({ QVariant(QPoint(1, 2)) })); // no archive form
    EXPECT_EQ(contents(file.path()), current);
    EXPECT_EQ(contents(file.backupPath()), backup);
    EXPECT_FALSE(QFile::exists(file.savingPath()));

    // A save that gives way to a newer one (the save at quit).
    const auto snapshot = CatalogueFile::snapshot(generation(3));
    ASSERT_TRUE(snapshot);
    const std::atomic<bool> abandoned = true;
    EXPECT_FALSE(file.write(*snapshot, &abandoned));
    EXPECT_EQ(contents(file.path()), current);
    EXPECT_EQ(contents(file.backupPath()), backup);
    EXPECT_FALSE(QFile::exists(file.savingPath()));
    EXPECT_TRUE(file.write(*snapshot));
}

// A catalogue saved by an earlier Quillory with its disk away (three libraries
// of four events with every kind of generated media, originals inside and
// outside, projects, shares and names outside ASCII) loads and saves back to
// the very same bytes: files written before and after read alike in either
// version.
TEST_F(CatalogueFileTest, ASavedCatalogueLoadsAndSavesBackToTheSameBytes)
{
    qy::Catalogue::registerArchiveClasses();
    const QByteArray saved = contents(QStringLiteral(QY_TEST_DATA "/catalogue/libraries.plist"));
    ASSERT_FALSE(saved.isEmpty());
    CatalogueFile file(folder());
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(writeContents(file.path(), saved));

    auto loaded = file.load();
    ASSERT_TRUE(loaded) << loaded.error().toStdString();
    ASSERT_EQ(loaded->volumes.size(), 1);
    const auto volume = qy::platform::objectFromVariant<qy::VolumeInstance>(loaded->volumes[0]);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->rootItems().size(), 3u);
    ASSERT_TRUE(file.save(loaded->volumes));
    EXPECT_EQ(contents(file.path()), saved);
}

// Run as a child by the test below: saves catalogues of 1,000 libraries, each
// a new generation, until it is killed.
TEST(CatalogueFileReliability, DISABLED_SaveLoop)
{
    const QString where = qEnvironmentVariable(kSaveLoopFolder);
    ASSERT_FALSE(where.isEmpty());
    CatalogueFile file(where);
    auto loaded = file.load();
    ASSERT_TRUE(loaded);
    for (int gen = generationOf(loaded->volumes) + 1;; ++gen)
        ASSERT_TRUE(file.save(generation(gen, kLibraries)));
}

namespace {

// What inotify tells of the catalogue's ".saving" file: its opening begins a
// save's write, its renaming onto the catalogue ends the save.
class SavingWatch {
public:
    enum class Event { WriteBegun, SaveDone };

    SavingWatch(const QString& folder, const QString& savingName)
        : m_fd(inotify_init1(IN_CLOEXEC)), m_name(qy::platform::pathBytes(savingName))
    {
        if (m_fd >= 0 && inotify_add_watch(m_fd, qy::platform::pathBytes(folder).constData(), IN_OPEN | IN_MOVED_FROM) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SavingWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0; }

    // Waits for the next event of the kind; false when none came in a minute.
    bool waitFor(Event wanted)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            while (!m_events.empty()) {
                const Event event = m_events.front();
                m_events.pop_front();
                if (event == wanted)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready { m_fd, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && m_name == event->name)
                    m_events.push_back(event->mask & IN_OPEN ? Event::WriteBegun : Event::SaveDone);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QByteArray m_name;
    std::deque<Event> m_events;
};

} // namespace

// Saves killed at any moment, half of them while the new catalogue is being
// written, never lose a catalogue: the last one saved, or the one being
// saved, loads whole. The moments are taken from the timing of each child's
// own saves, so the kills land where they are aimed at any machine's pace.
TEST(CatalogueFileReliability, AKilledSaveLeavesTheOldOrTheNewCatalogue)
{
    using Clock = std::chrono::steady_clock;
    QTemporaryDir dir;
    const QString where = dir.filePath(QStringLiteral("Quillory"));
    ASSERT_TRUE(QDir().mkpath(where));
    const QString savingPath = CatalogueFile(where).savingPath();
    constexpr int kRounds = 60;
    int lastGeneration = 0;
    int aimedAtWrite = 0;
    int duringWrite = 0; // kills aimed at the write that left a half-written ".saving" file
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SavingWatch watch(where, QFileInfo(savingPath).fileName());
        ASSERT_TRUE(watch.watching());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kSaveLoopFolder), where);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=CatalogueFileReliability.DISABLED_SaveLoop") });
        ASSERT_TRUE(child.waitForStarted(qy::test::DeadlineMs));

        // One whole save of this child, timed: its write, and its cycle to
        // the next save's write.
        ASSERT_TRUE(watch.waitFor(SavingWatch::Event::WriteBegun)) << child.readAllStandardError().toStdString();
        const Clock::time_point begun = Clock::now();
        ASSERT_TRUE(watch.waitFor(SavingWatch::Event::SaveDone));
        const Clock::duration write = Clock::now() - begun;
        ASSERT_TRUE(watch.waitFor(SavingWatch::Event::WriteBegun));
        const Clock::duration cycle = Clock::now() - begun;
        const bool atWrite = round % 2 == 0;
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(atWrite ? write : cycle);
        std::this_thread::sleep_for(std::chrono::microseconds(
            QRandomGenerator::global()->bounded(std::max<qint64>(span.count(), 1))));
        ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(qy::test::DeadlineMs));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the save loop ended by itself";
        if (atWrite) {
            ++aimedAtWrite;
            duringWrite += QFile::exists(savingPath) ? 1 : 0;
        }

        auto loaded = CatalogueFile(where).load();
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        const int gen = generationOf(loaded->volumes);
        EXPECT_GT(gen, lastGeneration) << "the catalogue of a finished save was lost";
        ASSERT_EQ(loaded->volumes.size(), kLibraries);
        for (const QVariant& library : loaded->volumes)
            ASSERT_EQ(library.toMap().value(QStringLiteral("generation")).toInt(), gen) << "a torn catalogue";
        lastGeneration = gen;
    }
    // About half the aimed kills land inside the write; the rest come just
    // after its end, as the kill follows the watch's news of its start.
    EXPECT_GE(duringWrite, aimedAtWrite / 6) << "too few kills landed inside the write to show it safe";
}
