/*
 * Tests how libraries are handed to Final Cut Pro, with a fake program that records the arguments
 * of each launch. Opening normally launches at once; opening alone while the program runs goes
 * from Idle to Asking, then to Quitting once confirmed, and cancelling leads back to Idle. The
 * sheet shows these states and passes its buttons on to the opener. Each test creates the fake
 * program before using the opener, because the fake redirects where installed applications are
 * looked up. A launch made by editor.start() is recorded too, so tests that call it count from
 * one.
 */
#include "catalogue/final_cut_opener.h"
#include "window/open_alone_sheet.h"

#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "window/fake_final_cut.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using Libraries = std::vector<std::shared_ptr<LibraryInstance>>;

class FinalCutOpenerTest : public ::testing::Test {
protected:
    // Makes the bundle in either case: a library that is not present differs only in its missing
    // flag, so a test that expects it to be left out relies on that flag.
    std::shared_ptr<LibraryInstance> library(const QString& name, bool present = true)
    {
        test::LibraryFixture fixture(m_disk.path(), name);
        auto item = LibraryInstance::create(fixture.path().mid(m_disk.path().size()), m_volume);
        item->setMissing(!present);
        return item;
    }
    // The full path as Final Cut Pro should receive it, for comparison with the recorded
    // arguments.
    QString pathOf(const QString& name) const { return m_disk.filePath(name + QStringLiteral(".fcpbundle")); }

    QTemporaryDir m_disk;
    // Reads m_disk in its initialiser, so it has to stay below it.
    std::shared_ptr<test::FakeVolume> m_volume = std::make_shared<test::FakeVolume>(m_disk.path(), "Disk");
};

TEST_F(FinalCutOpenerTest, WithoutFinalCutProNothingOpensAndTheReasonIsGiven)
{
    // Passing false leaves the redirected application folders empty, which also hides a copy that
    // is really installed on the machine.
    test::FakeFinalCut editor(false);
    EXPECT_FALSE(FinalCutOpener::unavailableReason().isEmpty());
    FinalCutOpener opener;
    QSignalSpy asked(&opener, &FinalCutOpener::confirmationNeeded);
    opener.openLibraries({ library("A") });
    opener.openLibrariesAlone({ library("B") });
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Idle);
}

TEST_F(FinalCutOpenerTest, OpensOnlyLibrariesInTheirNormalState)
{
    test::FakeFinalCut editor;
    EXPECT_TRUE(FinalCutOpener::unavailableReason().isEmpty());
    FinalCutOpener opener;
    opener.openLibraries({ library("A"), library("Gone", false), library("B") });
    // A launch counts once its closing "--" line is in the record, so its arguments are complete
    // by the time this succeeds.
    ASSERT_TRUE(test::waitUntil([&] { return editor.launches().size() == 1; }));
    // One launch takes both paths, in the order given, with the missing library left out between
    // them.
    EXPECT_EQ(editor.launches().first(), QStringList({ pathOf("A"), pathOf("B") }));
}

TEST_F(FinalCutOpenerTest, OpeningAloneWhileFinalCutProIsClosedOpensAtOnce)
{
    test::FakeFinalCut editor;
    FinalCutOpener opener;
    QSignalSpy asked(&opener, &FinalCutOpener::confirmationNeeded);
    opener.openLibrariesAlone({ library("A") });
    ASSERT_TRUE(test::waitUntil([&] { return editor.launches().size() == 1; }));
    EXPECT_EQ(editor.launches().first(), QStringList({ pathOf("A") }));
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Idle);
}

TEST_F(FinalCutOpenerTest, OpeningAloneNothingThatCanBeOpenedAsksNothing)
{
    test::FakeFinalCut editor;
    // The program has to be running: if it were closed, no question would come up in any case and
    // the test would prove nothing.
    editor.start();
    FinalCutOpener opener;
    QSignalSpy asked(&opener, &FinalCutOpener::confirmationNeeded);
    opener.openLibrariesAlone({ library("Gone", false) });
    opener.openLibrariesAlone({});
    // Leaves time for a late question or launch to show up before the counts are checked.
    QTest::qWait(100);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Idle);
    EXPECT_EQ(editor.launches().size(), 1);
}

TEST_F(FinalCutOpenerTest, RelaunchQuitsFinalCutProThenOpensTheLibrariesAlone)
{
    test::FakeFinalCut editor;
    editor.start();
    // Kept to tell the relaunched program from the one that was asked to quit.
    const pid_t first = editor.running().first();

    QWidget window;
    window.resize(700, 400);
    window.show();
    FinalCutOpener opener;
    OpenAloneSheet sheet(&opener, &window);
    opener.openLibrariesAlone({ library("Interviews"), library("Gone", false) });
    ASSERT_TRUE(sheet.isVisible());
    // The missing library is dropped before the question is worded, which leaves one and so the
    // title that names it.
    EXPECT_EQ(sheet.title(), QStringLiteral("Open 'Interviews' Alone?"));
    EXPECT_EQ(sheet.description(),
              QStringLiteral("To open a library alone Quillory must quit and relaunch Final Cut Pro."));
    EXPECT_FALSE(sheet.progressIndicator()->isVisible());
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Asking);
    EXPECT_FALSE(test::saveScreenshot(&sheet, QStringLiteral("asking")).isEmpty());

    // Set up before the click, so that the signal cannot be missed.
    QSignalSpy done(&opener, &FinalCutOpener::finished);
    sheet.quitButton()->click();
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Quitting);
    EXPECT_TRUE(sheet.progressIndicator()->isVisible());
    EXPECT_FALSE(test::saveScreenshot(&sheet, QStringLiteral("quitting")).isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(sheet.isVisible());
    // A second wait, since the new process writes its record in its own time, apart from the
    // finished signal.
    ASSERT_TRUE(test::waitUntil([&] { return editor.launches().size() == 2; }));
    EXPECT_EQ(editor.launches().last(), QStringList({ pathOf("Interviews") }));
    EXPECT_TRUE(test::waitUntil([&] { return !editor.running().isEmpty() && !editor.running().contains(first); }));
}

TEST_F(FinalCutOpenerTest, SeveralLibrariesAreNamedTogether)
{
    test::FakeFinalCut editor;
    editor.start();
    FinalCutOpener opener;
    QSignalSpy asked(&opener, &FinalCutOpener::confirmationNeeded);
    opener.openLibrariesAlone({ library("A"), library("B") });
    // Checked without waiting: the question is emitted before openLibrariesAlone() returns.
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.first().at(0).toString(), QStringLiteral("Open Libraries Alone?"));
    EXPECT_EQ(asked.first().at(1).toString(),
              QStringLiteral("To open libraries alone Quillory must quit and relaunch Final Cut Pro."));
    EXPECT_EQ(opener.pathsToOpenAlone(), QStringList({ pathOf("A"), pathOf("B") }));
}

// By the time of the cancel the program has already been asked to quit, so it still ends; what the
// cancel prevents is the launch that would have followed.
TEST_F(FinalCutOpenerTest, CancelWhileFinalCutProQuitsOpensNothing)
{
    test::FakeFinalCut editor;
    editor.start();
    QWidget window;
    window.show();
    FinalCutOpener opener;
    OpenAloneSheet sheet(&opener, &window);
    opener.openLibrariesAlone({ library("A") });
    sheet.quitButton()->click();
    sheet.cancelButton()->click();
    EXPECT_EQ(opener.state(), FinalCutOpener::State::Idle);
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return editor.running().isEmpty(); }));
    // Gives an unwanted relaunch time to appear; the single launch counted below is the one from
    // start().
    QTest::qWait(200);
    EXPECT_EQ(editor.launches().size(), 1);
}

} // namespace
} // namespace qy
