/*
 * Checks small pieces of the model, mostly through tables of cases: how an item derives its states
 * from its volume and its missing flag, how the choices of children fold into one value, and how a
 * mount point is cut from a path. Each table row is a struct handed to a parameterised test, so a
 * new case needs only a new row. A bare RootItem is also checked for what it answers before
 * anything is set.
 */
#include "fixtures/fake_volume.h"
#include "model/generated_media_kind.h"
#include "model/mount_path.h"
#include "model/root_item.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;

// None means no volume was handed to the item, Gone that one was handed over and the test then
// dropped its pointer. The other two keep the volume alive in the named state.
enum class VolumeState { None, Gone, Offline, Online };

// volume and missing are what goes in; the remaining flags are the expected answers. missingState
// is not simply missing: with an offline volume the flag is set and the state still false.
struct StateCase {
    VolumeState volume;
    bool missing;
    bool online, offline, missingState, normal;
};

class RootItemStateTest : public testing::TestWithParam<StateCase> { };

TEST_P(RootItemStateTest, DerivesStatesFromVolumeAndMissingFlag)
{
    const StateCase& c = GetParam();
    RootItem item;
    auto volume = std::make_shared<FakeVolume>(QStringLiteral("/mnt/disk"), QStringLiteral("Disk"),
                                               c.volume == VolumeState::Online);
    if (c.volume != VolumeState::None)
        item.setVolume(volume);
    if (c.volume == VolumeState::Gone)
        volume.reset();
    item.setMissing(c.missing);
    EXPECT_EQ(item.onlineState(), c.online);
    EXPECT_EQ(item.offlineState(), c.offline);
    EXPECT_EQ(item.missingState(), c.missingState);
    EXPECT_EQ(item.normalState(), c.normal);
    // The item is never open in these cases, so being online and closed comes down to being
    // online.
    EXPECT_FALSE(item.openState());
    EXPECT_EQ(item.onlineAndClosedState(), c.online);
}

// Offline wins over missing, whatever the flag says. Only with the volume online does the flag
// decide: false gives online and normal, true gives missing alone, with online false too.
INSTANTIATE_TEST_SUITE_P(Cases, RootItemStateTest,
                         testing::Values(StateCase {VolumeState::None, false, false, true, false, false},
                                         StateCase {VolumeState::Gone, false, false, true, false, false},
                                         StateCase {VolumeState::Offline, false, false, true, false, false},
                                         StateCase {VolumeState::Offline, true, false, true, false, false},
                                         StateCase {VolumeState::Online, false, true, false, false, true},
                                         StateCase {VolumeState::Online, true, false, false, true, false}));

TEST(RootItemTest, BaseAnswers)
{
    RootItem item;
    EXPECT_TRUE(item.isLeaf());
    // Qt's == treats a null and an empty string as equal, so it takes both checks to pin down a
    // path that is empty but not null.
    EXPECT_FALSE(item.fullPath().isNull());
    EXPECT_TRUE(item.fullPath().isEmpty());
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        EXPECT_FALSE(item.showCheckbox(kind));
    EXPECT_EQ(item.totalSizeForSort(), 0u);
    EXPECT_EQ(item.potentialGainForSort(), 0u);
}

// Each child is a pair: whether it can delete, then its choice, which may be unset. folded is 0
// for none chosen, 1 for all and -1 for some.
struct FoldCase {
    std::vector<ChildChoice> children;
    int folded;
};

class ChoiceFoldTest : public testing::TestWithParam<FoldCase> { };

TEST_P(ChoiceFoldTest, FoldsOverChildrenThatCanDelete)
{
    EXPECT_EQ(foldChildChoices(GetParam().children), GetParam().folded);
}

// Children that cannot delete are dropped before counting, and an empty remainder gives 0. In the
// last row the mixed child counts as chosen and the other does not, so one of two is chosen and
// the result is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceFoldTest,
    testing::Values(FoldCase {{}, 0},                                                 // no children
                    FoldCase {{{true, 1}, {true, 0}}, -1},                            // some chosen
                    FoldCase {{{true, 1}, {true, 1}}, 1},                             // all chosen
                    FoldCase {{{true, 0}, {true, std::nullopt}}, 0},                  // none (unset counts as not)
                    FoldCase {{{true, 1}, {false, 0}}, 1},                            // a child that cannot is left out
                    FoldCase {{{false, 1}, {false, 1}}, 0},                           // only children that cannot
                    FoldCase {{{true, -1}, {true, 1}}, 1},                            // mixed child counts as chosen
                    FoldCase {{{true, -1}, {true, 0}}, -1}));

struct MountCase {
    const char* path;
    const char* mountPoint;
    std::optional<QString> relative;
};

class MountPathTest : public testing::TestWithParam<MountCase> { };

TEST_P(MountPathTest, CutsTheMountPointByWholeComponents)
{
    const MountCase& c = GetParam();
    EXPECT_EQ(MountPath::relativeToMountPoint(QString::fromUtf8(c.path), QString::fromUtf8(c.mountPoint)), c.relative);
    if (c.relative) {
        // Joining must undo the cut. Cutting at "/" leaves an absolute path whole, so the right
        // side is the full path again: "/mnt/disk1/" joined with "/A.fcpbundle" has to give
        // "/mnt/disk1/A.fcpbundle", without a doubled slash.
        EXPECT_EQ(MountPath::join(QString::fromUtf8(c.mountPoint), *c.relative),
                  MountPath::relativeToMountPoint(QString::fromUtf8(c.path), QStringLiteral("/")));
    }
}

// A shared text prefix is not enough: "/mnt/disk1" begins "/mnt/disk10" but is not its parent, so
// there is no value. A slash at the end of the mount point changes nothing, while a relative path
// or an empty mount point gives no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, MountPathTest,
    testing::Values(MountCase {"/home/editor/Movies/A.fcpbundle", "/", QStringLiteral("/home/editor/Movies/A.fcpbundle")},
                    MountCase {"/media/editor/Disk/Edit/A.fcpbundle", "/media/editor/Disk", QStringLiteral("/Edit/A.fcpbundle")},
                    MountCase {"/mnt/disk10/A.fcpbundle", "/mnt/disk1", std::nullopt},
                    MountCase {"/mnt/disk1/A.fcpbundle", "/mnt/disk1/", QStringLiteral("/A.fcpbundle")},
                    MountCase {"/Volumes/Disk 1/A.fcpbundle", "/Volumes/Disk", std::nullopt},
                    MountCase {"relative/A.fcpbundle", "/", std::nullopt},
                    MountCase {"/mnt/disk1/A.fcpbundle", "", std::nullopt}));

} // namespace
} // namespace qy
