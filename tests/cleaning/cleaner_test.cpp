#include "cleaning/cleaner.h"
#include "cleaning/cleaning_sheet.h"
#include "cleaning/precleaning_sheet.h"
#include "fixtures/fixture_files.h"
#include "model/byte_count_format.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace qy {
namespace {

using test::FixtureFiles;

// The ticked sizes are 1000 + 50 = 1050. Records a and b move 300 and 200 of that to the missing
// and offline counts, which leaves 550. Record c has neither state and record d has false in its
// first field, so both stay in the ordinary sum.
TEST(CleaningTallies, OptimizedFilesWithUnavailableOriginalsAreTalliedApart)
{
    CleaningTallies tallies;
    TallyEvent event;
    event.chosen[GeneratedMediaKind::HQ] = true;
    event.chosen[GeneratedMediaKind::Proxy] = true;
    event.sizes[GeneratedMediaKind::HQ] = 1000;
    event.sizes[GeneratedMediaKind::Proxy] = 50;
    event.sizes[GeneratedMediaKind::Render] = 7; // not ticked
    event.records.insert("a", { true, "missing", 300 });
    event.records.insert("b", { true, "offline", 200 });
    event.records.insert("c", { true, "other", 100 });
    event.records.insert("d", { false, "missing", 100 });
    tallies.addEvent(event);
    EXPECT_EQ(tallies.internalMedia, 550u);
    EXPECT_EQ(tallies.internalHQWithMissingOriginal, 300u);
    EXPECT_EQ(tallies.internalHQWithOfflineOriginal, 200u);

    // Records older than the measured size never make a count wrap.
    TallyEvent stale;
    stale.chosen[GeneratedMediaKind::HQ] = true;
    stale.sizes[GeneratedMediaKind::HQ] = 10;
    // The record claims 5000 bytes but only 10 were measured, so 10 is all that moves: the missing
    // count goes from 300 to 310 and the ordinary sum gains 10 - 10 = 0.
    stale.records.insert("a", { true, "missing", 5000 });
    tallies.addEvent(stale);
    EXPECT_EQ(tallies.internalMedia, 550u);
    EXPECT_EQ(tallies.internalHQWithMissingOriginal, 310u);
}

TEST(CleaningTallies, SharedExternalFilesCountOnceAndMissingWins)
{
    CleaningTallies tallies;
    // Only the addresses of these variables are used, as identities of three different files;
    // their values play no part.
    int proxy = 0, optimized = 0, missing = 0;
    tallies.addExternalFile({ &proxy, 40, false, OriginalStatus::Available });
    tallies.addExternalFile({ &proxy, 40, false, OriginalStatus::Available });
    tallies.addExternalFile({ &optimized, 20, true, OriginalStatus::Offline });
    // One file seen with two states: Offline combined with Missing gives Missing, so its 9 bytes
    // must not show up in the offline count.
    tallies.addExternalFile({ &missing, 9, true, HQMediaRule::combined(OriginalStatus::Offline, OriginalStatus::Missing) });
    EXPECT_EQ(tallies.externalMedia, 40u);
    EXPECT_EQ(tallies.externalHQWithOfflineOriginal, 20u);
    EXPECT_EQ(tallies.externalHQWithMissingOriginal, 9u);
}

TEST(CleaningTallies, TextsAndButtonsFollowTheOptions)
{
    CleaningTallies tallies;
    tallies.internalHQWithOfflineOriginal = 2000;
    tallies.externalHQWithOfflineOriginal = 3000;
    tallies.internalHQWithMissingOriginal = 1000;
    struct Case {
        bool shared, offline;
        QString internal, external, offlineText;
        bool deletable;
    };
    // Nothing here has an available original, so only the offline option makes anything deletable.
    // Ticking it brings 2000 internal and 3000 external bytes into the first two texts. The
    // offline text instead follows the shared option: 2000 bytes without shared files, 2000 + 3000
    // with them. The 1000 bytes with missing originals never count as deletable.
    for (const Case& c : { Case { false, false, "Zero KB", "Zero KB", "2 KB", false },
                           Case { true, false, "Zero KB", "Zero KB", "5 KB", false },
                           Case { false, true, "2 KB", "3 KB", "2 KB", true },
                           Case { true, true, "2 KB", "3 KB", "5 KB", true } }) {
        EXPECT_EQ(tallies.internalCheckboxText(c.offline), "Include " + c.internal + " of files contained inside libraries or caches");
        EXPECT_EQ(tallies.externalMediaCheckboxText(c.offline), "Include " + c.external + " files that are potentially shared");
        EXPECT_EQ(tallies.offlineMediaCheckboxText(c.shared), "Include " + c.offlineText + " of optimised files which have offline originals");
        EXPECT_EQ(tallies.deletable(c.shared, c.offline), c.deletable);
        EXPECT_FALSE(tallies.trashable(c.shared, c.offline)); // no disk with a Trash
    }
    EXPECT_EQ(tallies.missingMediaCheckboxText(), "Note that 1 KB of optimized files are excluded for safety reasons");
    EXPECT_FALSE(tallies.showsInternalGroup() && tallies.internalMedia);
    EXPECT_TRUE(tallies.showsMissingGroup());

    // Units step by 1000, not 1024. Kilobytes are rounded to whole numbers, so 1500 gives "2 KB",
    // while megabytes keep one decimal.
    const QList<std::pair<uint64_t, QString>> sizes = { { 0, "Zero KB" }, { 1, "1 byte" }, { 999, "999 bytes" },
                                                        { 1500, "2 KB" }, { 2'340'000, "2.3 MB" }, { 5'000'000'000, "5 GB" } };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileByteCount(bytes), text);
}

// There is no text as long as every disk has a Trash. After that only the disks without one are
// named, sorted by name and not in the order they were added, with "and" before the last.
TEST(CleaningTallies, ExplanationNamesTheDisksWithoutTrashInOrder)
{
    CleaningTallies tallies;
    tallies.addVolume("Home", true);
    EXPECT_TRUE(tallies.deleteExplanation().isEmpty());
    tallies.addVolume("Zed", false);
    EXPECT_TRUE(tallies.deleteExplanation().contains("permanently deleted from the volume \"Zed\"."));
    tallies.addVolume("Alpha", false);
    tallies.addVolume("Mid", false);
    EXPECT_TRUE(tallies.deleteExplanation().contains("permanently deleted from volumes \"Alpha\", \"Mid\" and \"Zed\"."));
}

// A clean target that records what happened to it.
class FakeTarget : public CleanTarget {
public:
    FakeTarget(Kind kind, QString name, bool hasTrash = true, bool canClean = true)
        : m_kind(kind), m_name(std::move(name)), m_hasTrash(hasTrash), m_canClean(canClean)
    {
    }
    Kind kind() const override { return m_kind; }
    QString displayName() const override { return m_name; }
    bool canDoClean() const override { return m_canClean; }
    QString catalogueBundlePath() const override { return bundlePath; }
    // The kind decides which checkbox governs the target: media folders count as shared external
    // files, keyed by the target's own address so that each counts separately, and the rest as
    // internal media. The volume takes the target's name, which is how a test can look for "Other"
    // in an alert.
    void addToTallies(CleaningTallies& tallies) const override
    {
        if (m_kind == Kind::MediaFolder || m_kind == Kind::MediaFolderEvent)
            tallies.addExternalFile({ this, 100, false, OriginalStatus::Available });
        else
            tallies.internalMedia += 100;
        tallies.addVolume(m_name, m_hasTrash);
    }
    // The stop request is read last, after the wait at the gate, so a stop that arrives while the
    // removal is held up is still noticed.
    DisposalReport clean(bool deleteCompletely, bool, const CleanStop& stop) override
    {
        if (gate)
            gate->acquire();
        ++cleaned;
        deleted = deleteCompletely;
        stopped = stop.stopped();
        return {};
    }
    QString bundlePath;
    // When set, the removal waits for it, as a long removal would.
    std::shared_ptr<std::binary_semaphore> gate;
    // Atomic because it is raised where the removal runs and read by the test. The plain flag
    // below is read only after the finished signal has arrived.
    std::atomic<int> cleaned = 0;
    bool deleted = false;
    std::atomic<bool> stopped = false; // the clean was asked to stop by the end of its removal

private:
    Kind m_kind;
    QString m_name;
    bool m_hasTrash;
    bool m_canClean;
};

// Shared set-up for the Cleaner tests: a visible window to hang the sheets on, the targets to
// clean and the outcome of the request.
class CleanerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedHome = qgetenv("XDG_DATA_HOME");
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        // Desktop entries are looked up in the applications folder below these two paths, so an
        // installed Final Cut Pro entry on the machine running the tests cannot be picked up. Both
        // must be set before a request starts.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("home")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath("system")));
        m_window.resize(600, 400);
        m_window.show();
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_savedHome);
        qputenv("XDG_DATA_DIRS", m_savedDirs);
        if (m_fcp.state() != QProcess::NotRunning) {
            m_fcp.kill();
            m_fcp.waitForFinished(test::DeadlineMs);
        }
    }

    // Adds the target to the list for the next start and also returns it, so that the test can
    // read its counters afterwards. The order of calls is the order of cleaning.
    std::shared_ptr<FakeTarget> target(CleanTarget::Kind kind, const QString& name, bool hasTrash = true, bool canClean = true)
    {
        auto t = std::make_shared<FakeTarget>(kind, name, hasTrash, canClean);
        m_targets.push_back(t);
        return t;
    }

    // Returns null when the request is refused. The signal is connected only once cleanItems has
    // returned, so an outcome reported during that call would not be noted. The Cleaner is not
    // owned here and may delete itself after it has finished, which is why tests that look at it
    // late hold a QPointer.
    Cleaner* start(bool disableCheck = false)
    {
        Cleaner* cleaner = Cleaner::cleanItems(&m_window, m_targets, disableCheck);
        if (cleaner)
            QObject::connect(cleaner, &Cleaner::finished, &m_window, [this](bool cleaned) { m_finished = cleaned ? 1 : 0; });
        return cleaner;
    }

    // Finds the button by its visible text, so the wording of the alerts is tested as well. It
    // returns straight after the click, which may close the alert whose buttons are being walked.
    static void press(QMessageBox* alert, const QString& title)
    {
        ASSERT_TRUE(alert);
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // A refusal leaves no Cleaner to ask for its alert, so it is looked up among the window's
    // children. The last one is the newest; an earlier, closed alert may still be waiting for
    // deletion.
    QMessageBox* windowAlert() const
    {
        const QList<QMessageBox*> boxes = m_window.findChildren<QMessageBox*>();
        return boxes.isEmpty() ? nullptr : boxes.last();
    }

    // Final Cut Pro, as a copy of a shell that may ignore SIGTERM.
    void startFinalCutPro(bool ignoresQuit)
    {
        // The shell is copied under this name so that the running program is the very file the
        // desktop entry below names in its Exec line.
        const QString program = m_dir.filePath("finalcutpro");
        ASSERT_TRUE(QFile::copy("/bin/bash", program));
        FixtureFiles::writeFile(m_dir.filePath("home/applications/com.apple.FinalCut.desktop"),
                                QStringLiteral("[Desktop Entry]\nType=Application\nName=Final Cut Pro\nExec=%1 %F\n"
                                               "X-Version=11.2\n").arg(program).toUtf8());
        // The loop keeps the copied shell itself running; given a lone sleep command, bash could
        // replace itself with it. An empty trap makes the shell ignore SIGTERM, and without it the
        // signal ends the shell at once.
        m_fcp.start(program, { "-c", QStringLiteral("%1 while true; do sleep 0.05; done").arg(ignoresQuit ? "trap '' TERM;" : "") });
        ASSERT_TRUE(m_fcp.waitForStarted(test::DeadlineMs));
    }

    // Declared first and so destroyed last, after the window and the process whose program file
    // lies in it.
    QTemporaryDir m_dir;
    QWidget m_window;
    Cleaner::Targets m_targets;
    // Stays -1 until the request ends, then 1 if it got as far as cleaning and 0 if it ended
    // before. Tests that loop must reset it for each round.
    int m_finished = -1;
    QProcess m_fcp;
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

TEST_F(CleanerTest, TooRecentLibrariesAreRefusedUnlessTheCheckIsOff)
{
    const QString bundle = m_dir.filePath("Lib.fcpbundle");
    auto library = target(CleanTarget::Kind::Library, "Lib");
    library->bundlePath = bundle;
    struct Case {
        QVariant version;
        bool disable;
        bool refused;
    };
    // 1071 is the last version accepted and 1072 the first refused. The version may be stored as a
    // number or as text, of which the leading number counts: "1161; 11.2 (442095)" is read as
    // 1161. A bundle that states no version is let through.
    for (const Case& c : { Case { "1071", false, false }, Case { 1072, false, true }, Case { "1161; 11.2 (442095)", false, true },
                           Case { "1161; 11.2 (442095)", true, false }, Case { QVariant(), false, false } }) {
        QVariantMap plist;
        if (c.version.isValid())
            plist.insert("catalogVersion", c.version);
        FixtureFiles::writePlist(bundle + "/CurrentVersion.plist", plist);
        Cleaner* cleaner = start(c.disable);
        EXPECT_EQ(cleaner == nullptr, c.refused) << c.version.toString().toStdString();
        if (cleaner) {
            // An accepted request has its sheet open, so it is cancelled before the next round
            // starts another on the same window.
            cleaner->cancelPressed();
        } else {
            ASSERT_TRUE(windowAlert());
            EXPECT_EQ(windowAlert()->text(), "Unable to Clean");
            // It says how to go on: the check is turned off at launch.
            const QString informative = windowAlert()->informativeText();
            EXPECT_TRUE(informative.contains("hold Shift while Quillory starts")) << informative.toStdString();
            EXPECT_TRUE(informative.contains("--no-catalog-version-check")) << informative.toStdString();
            test::saveScreenshot(windowAlert(), QStringLiteral("refused"));
            press(windowAlert(), "OK");
        }
        QCoreApplication::processEvents();
    }
    // Holds for the accepted rounds too, as each was cancelled at the sheet.
    EXPECT_EQ(library->cleaned, 0);
    QFile::remove(bundle + "/CurrentVersion.plist");
    // A missing file counts as version 0, which is below the limit and so is not refused.
    EXPECT_EQ(Cleaner::catalogueVersion(bundle), 0);
}

// The only target is shared media on a disk without a Trash, so deleting is offered and trashing
// is not. Unticking the shared files then leaves nothing to remove, and the delete button goes off
// as well. With no internal media the checkbox for it is not shown at all.
TEST_F(CleanerTest, SheetButtonsFollowWhatCanBeRemoved)
{
    target(CleanTarget::Kind::MediaFolder, "Media", false);
    QPointer<Cleaner> cleaner = start();
    ASSERT_TRUE(cleaner);
    PrecleaningSheet* sheet = cleaner->precleaningSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->trashButton()->isEnabled()); // no disk with a Trash
    test::saveScreenshot(sheet);
    sheet->mediaFolderCheckbox()->click();
    EXPECT_FALSE(cleaner->cleanPotentiallyShared());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->internalsCheckbox()->isVisible());
    sheet->cancelButton()->click();
    EXPECT_EQ(m_finished, 0);
}

TEST_F(CleanerTest, TrashingWarnsAboutDisksWithoutTrashAndDeletingDoesNot)
{
    for (bool deleteCompletely : { false, true }) {
        m_targets.clear();
        m_finished = -1;
        auto home = target(CleanTarget::Kind::Library, "Home");
        // One disk with a Trash and one without: trashing is still possible, but not for
        // everything, and that is the case that brings up the alert.
        auto other = target(CleanTarget::Kind::Library, "Other", false);
        Cleaner* cleaner = start();
        ASSERT_TRUE(cleaner);
        if (!deleteCompletely)
            test::saveScreenshot(cleaner->precleaningSheet(), QStringLiteral("sheet"));
        (deleteCompletely ? cleaner->precleaningSheet()->deleteButton() : cleaner->precleaningSheet()->trashButton())->click();
        if (!deleteCompletely) {
            ASSERT_TRUE(cleaner->alert());
            EXPECT_EQ(cleaner->alert()->text(), "Unable to trash all files");
            EXPECT_TRUE(cleaner->alert()->informativeText().contains("from the volume \"Other\""));
            test::saveScreenshot(cleaner->alert(), QStringLiteral("alert"));
            // The alert holds back the whole run, including the target whose disk does have a
            // Trash.
            EXPECT_EQ(home->cleaned, 0);
            press(cleaner->alert(), "Continue Cleaning");
        }
        ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
        EXPECT_EQ(home->cleaned, 1);
        EXPECT_EQ(other->cleaned, 1);
        EXPECT_EQ(home->deleted, deleteCompletely);
    }
}

// With several targets, an event is passed over and so is a library that reports nothing to clean.
// The media folder is skipped only because its checkbox is unticked here, which leaves one target
// of four.
TEST_F(CleanerTest, RunCleansLibrariesAndSharedMediaOnlyAsChosen)
{
    auto library = target(CleanTarget::Kind::Library, "Lib");
    auto event = target(CleanTarget::Kind::Event, "Event");
    auto media = target(CleanTarget::Kind::MediaFolder, "Media");
    auto idle = target(CleanTarget::Kind::Library, "Idle", true, false);
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    cleaner->precleaningSheet()->mediaFolderCheckbox()->click();
    cleaner->precleaningSheet()->trashButton()->click();
    // isVisibleTo asks whether the button would show if the sheet did, so the answer does not
    // depend on whether the sheet is up yet.
    EXPECT_TRUE(cleaner->cleaningSheet()->cancelButton()->isVisibleTo(cleaner->cleaningSheet()));
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
    EXPECT_EQ(library->cleaned, 1);
    EXPECT_EQ(event->cleaned, 0);
    EXPECT_EQ(media->cleaned, 0);
    EXPECT_EQ(idle->cleaned, 0);
}

// A long removal runs while the window goes on: the sheet's Cancel is taken
// during it, and the next item is left alone.
TEST_F(CleanerTest, TheWindowStaysLiveDuringARemoval)
{
    auto first = target(CleanTarget::Kind::Library, "First");
    auto second = target(CleanTarget::Kind::Library, "Second");
    // The semaphore starts at 0, so the first removal blocks until the test releases it.
    first->gate = std::make_shared<std::binary_semaphore>(0);
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    bool cleaning = false;
    QObject::connect(cleaner, &Cleaner::cleaningItem, cleaner, [&cleaning] { cleaning = true; });
    cleaner->trashPressed();
    // Waits until the first item has been announced, so that the ticks and the cancel below fall
    // into its removal and not before it.
    ASSERT_TRUE(test::waitUntil([&] { return cleaning; }));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    // The timer fires only while the window's event loop turns. If the removal ran on this thread,
    // it would block at its gate and the release below would never be reached.
    EXPECT_TRUE(test::waitUntil([&] { return ticks >= 3; }));
    cleaner->cleaningSheet()->cancelButton()->click();
    first->gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
    EXPECT_EQ(first->cleaned, 1);
    EXPECT_EQ(second->cleaned, 0);
}

TEST_F(CleanerTest, CancelDuringTheRunFinishesTheCurrentItemOnly)
{
    auto first = target(CleanTarget::Kind::Library, "First");
    auto second = target(CleanTarget::Kind::Library, "Second");
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    // Cancel is pressed from inside the announcement of the first item, the earliest moment of the
    // run. That item is still finished, and the request is reported as cleaned.
    QObject::connect(cleaner, &Cleaner::cleaningItem, cleaner, [cleaner] { cleaner->cleaningSheet()->cancelButton()->click(); });
    cleaner->precleaningSheet()->deleteButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
    EXPECT_EQ(first->cleaned, 1);
    EXPECT_EQ(second->cleaned, 0);
}

// The opposite of a run over several targets: an item chosen alone is cleaned even though it is an
// event and says it cannot be cleaned. The cleaning sheet then offers no Cancel, as there is no
// next item to skip.
TEST_F(CleanerTest, ASingleItemIsCleanedWhateverItsKind)
{
    auto event = target(CleanTarget::Kind::Event, "Event", true, false);
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    cleaner->precleaningSheet()->trashButton()->click();
    EXPECT_FALSE(cleaner->cleaningSheet()->cancelButton()->isVisibleTo(cleaner->cleaningSheet()));
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
    EXPECT_EQ(event->cleaned, 1);
}

TEST_F(CleanerTest, FinalCutProQuitsBeforeAnythingIsRemoved)
{
    startFinalCutPro(false);
    auto library = target(CleanTarget::Kind::Library, "Lib");
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    cleaner->precleaningSheet()->trashButton()->click();
    ASSERT_TRUE(cleaner->alert());
    EXPECT_EQ(cleaner->alert()->text(), "Final Cut Pro X is Open");
    test::saveScreenshot(cleaner->alert());
    EXPECT_EQ(library->cleaned, 0);
    press(cleaner->alert(), "Quit FCP and Continue Cleaning");
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 1; }));
    EXPECT_EQ(library->cleaned, 1);
    // The result is ignored because the wait returns false when the process has already ended; the
    // state below is what counts.
    m_fcp.waitForFinished(test::DeadlineMs);
    EXPECT_EQ(m_fcp.state(), QProcess::NotRunning);
    // Qt reports a process ended by a signal as CrashExit, so this shows that the shell was told
    // to quit and did not end by itself.
    EXPECT_EQ(m_fcp.exitStatus(), QProcess::CrashExit); // ended by its signal
}

// The shell ignores the request to quit, so the wait for it lasts and its progress window can be
// tested. Cancelling there ends the whole request before anything is removed.
TEST_F(CleanerTest, WaitingForFinalCutProCanBeCancelled)
{
    startFinalCutPro(true);
    auto library = target(CleanTarget::Kind::Library, "Lib");
    Cleaner* cleaner = start();
    ASSERT_TRUE(cleaner);
    cleaner->precleaningSheet()->trashButton()->click();
    press(cleaner->alert(), "Quit FCP and Continue Cleaning");
    ASSERT_TRUE(cleaner->quitProgress());
    EXPECT_TRUE(cleaner->quitProgress()->isVisible());
    test::saveScreenshot(cleaner->quitProgress());
    EXPECT_EQ(m_finished, -1);
    cleaner->quitProgress()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(test::waitUntil([&] { return m_finished == 0; }));
    EXPECT_EQ(library->cleaned, 0);
}

// Quitting ends the request wherever it stands: before the run nothing is
// removed and no sheet or alert is left up; during the run the removal under
// way is told to stop, is waited for, and the next item is left alone.
TEST_F(CleanerTest, QuittingEndsTheRequestAtEveryStage)
{
    enum class Stage { Sheet, TrashAlert, Run };
    for (Stage stage : { Stage::Sheet, Stage::TrashAlert, Stage::Run }) {
        SCOPED_TRACE(int(stage));
        m_targets.clear();
        m_finished = -1;
        // A disk without a Trash: trashing asks first.
        auto first = target(CleanTarget::Kind::Library, "First", stage != Stage::TrashAlert);
        auto second = target(CleanTarget::Kind::Library, "Second");
        // Only the run needs holding up. In the other two stages no removal starts, so a gate
        // would have no effect.
        if (stage == Stage::Run)
            first->gate = std::make_shared<std::binary_semaphore>(0);
        QPointer<Cleaner> cleaner = start();
        ASSERT_TRUE(cleaner);
        bool cleaning = false;
        QObject::connect(cleaner, &Cleaner::cleaningItem, cleaner, [&cleaning] { cleaning = true; });
        if (stage == Stage::TrashAlert) {
            cleaner->trashPressed();
            ASSERT_TRUE(cleaner->alert());
        } else if (stage == Stage::Run) {
            cleaner->deletePressed();
            ASSERT_TRUE(test::waitUntil([&] { return cleaning; }));
            EXPECT_TRUE(cleaner->isRunning());
        }
        // Returns while a removal is still held at its gate; the request ends later, through the
        // finished signal, and so the gate can be released after this call.
        cleaner->stopForQuit();
        if (stage == Stage::Run) {
            EXPECT_EQ(m_finished, -1) << "the removal under way is waited for";
            first->gate->release();
        }
        ASSERT_TRUE(test::waitUntil([&] { return m_finished != -1; }));
        // Quitting during the run still counts as cleaned, since the first removal went through to
        // its end. At the earlier stages the request ends with 0.
        EXPECT_EQ(m_finished, stage == Stage::Run ? 1 : 0);
        EXPECT_EQ(first->cleaned, stage == Stage::Run ? 1 : 0);
        EXPECT_EQ(first->stopped, stage == Stage::Run);
        EXPECT_EQ(second->cleaned, 0);
        for (const QDialog* dialog : m_window.findChildren<QDialog*>())
            EXPECT_FALSE(dialog->isVisible()) << dialog->metaObject()->className();
        // The Cleaner is deleted through a posted event, which is delivered here by hand so that
        // the QPointer can be checked at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(cleaner);
    }
}

} // namespace
} // namespace qy
