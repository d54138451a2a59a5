/*
 * Checks that realPath() gives one path for a place, whichever link or mount it is reached
 * through. The single test builds two disks with folders, links and bind mounts, then compares a
 * table of given paths with the expected ones. The order of the setup matters: Alpha is made
 * private before it is bound elsewhere, and the folder Hidden is covered only after that. It skips
 * itself where disks cannot be mounted.
 */
#include "platform/real_path.h"

#include "support/bind_mount.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <sys/mount.h>

namespace qy::platform {
namespace {

using test::BindMount;
using test::ScratchMount;

// The real place of paths reached through links, through a second mount of
// their disk (read-write, read-only, of one folder) and through both, on
// loop-mounted ext4 disks; a part still to be made keeps its names.
TEST(RealPath, ResolvesLinksAndSecondMountsOntoOnePlace)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "mounting disks needs root";
    auto alpha = ScratchMount::ext4(QStringLiteral("Alpha"), QStringLiteral("Alpha"));
    auto bravo = ScratchMount::ext4(QStringLiteral("Bravo"), QStringLiteral("Bravo"));
    ASSERT_TRUE(alpha && bravo);
    // Mounts made inside Alpha stay out of its other mounts.
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(alpha->mountPoint()).constData(), nullptr, MS_PRIVATE, nullptr), 0);
    for (const char* folder : { "Projects/Lib.fcpbundle", "Other", "Hidden/below" })
        ASSERT_TRUE(QDir().mkpath(alpha->filePath(QString::fromLatin1(folder))));
    ASSERT_TRUE(QDir().mkpath(bravo->filePath(QStringLiteral("Archive"))));
    // QFile::link() takes the target first and the link second. Two of these targets are absolute;
    // the third is relative and counts from Other, the folder of the link.
    ASSERT_TRUE(QFile::link(alpha->filePath(QStringLiteral("Projects")), alpha->filePath(QStringLiteral("Other/projlink"))));
    ASSERT_TRUE(QFile::link(bravo->filePath(QStringLiteral("Archive")), alpha->filePath(QStringLiteral("Other/dest"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../Projects/Lib.fcpbundle"), alpha->filePath(QStringLiteral("Other/lib"))));
    // Links into what is not there (a disk not mounted), one through another.
    ASSERT_TRUE(QFile::link(
        bravo->filePath(QStringLiteral("Gone/Media")), alpha->filePath(QStringLiteral("Other/gone"))));
    // day leads to gone/Day 1 and gone leads to Bravo, so day/clip.mov ends at Gone/Media/Day
    // 1/clip.mov on Bravo, though none of it exists.
    ASSERT_TRUE(QFile::link(QStringLiteral("gone/Day 1"), alpha->filePath(QStringLiteral("Other/day"))));
    // A link to itself never resolves, and the table expects such a path back unchanged.
    ASSERT_TRUE(QFile::link(QStringLiteral("loop"), alpha->filePath(QStringLiteral("Other/loop"))));
    auto whole = BindMount::make(alpha->mountPoint(), alpha->scratchFolder(QStringLiteral("whole")), false);
    auto readOnly = BindMount::make(alpha->mountPoint(), alpha->scratchFolder(QStringLiteral("readonly")), true);
    // Only Projects is bound here, so the top of this mount is not the top of the disk: its
    // Lib.fcpbundle is Projects/Lib.fcpbundle on Alpha.
    auto folder = BindMount::make(alpha->filePath(QStringLiteral("Projects")), alpha->scratchFolder(QStringLiteral("folder")), false);
    ASSERT_TRUE(whole && readOnly && folder);
    // A disk mounted inside Alpha hides its folder there; the whole-disk
    // mount made before it still shows what lies below.
    auto over = ScratchMount::tmpfs(QStringLiteral("over"));
    ASSERT_TRUE(over);
    ASSERT_EQ(::mount(QFile::encodeName(over->mountPoint()).constData(),
                      QFile::encodeName(alpha->filePath(QStringLiteral("Hidden"))).constData(), nullptr, MS_BIND, nullptr),
              0);
    // Runs on every way out, a failed assertion included, and before the disks declared above are
    // destroyed. MNT_DETACH takes the mount away even if it is still in use.
    const auto unhide = qScopeGuard([&] { ::umount2(QFile::encodeName(alpha->filePath(QStringLiteral("Hidden"))).constData(), MNT_DETACH); });

    const QString lib = alpha->filePath(QStringLiteral("Projects/Lib.fcpbundle"));
    // Paths through the extra mounts are expected under Alpha's own mount point. Hidden/below is
    // the exception: under Alpha that name now leads into the covering disk, so the path through
    // the whole-disk mount has to stay. Relative and empty paths come back as given.
    struct Case {
        QString given;
        QString real;
    } cases[] = {
        { lib, lib },
        { alpha->filePath(QStringLiteral("Other/projlink/Lib.fcpbundle")), lib },
        { alpha->filePath(QStringLiteral("Other/lib")), lib },
        { alpha->filePath(QStringLiteral("Other/projlink/New.fcpbundle")),
            alpha->filePath(QStringLiteral("Projects/New.fcpbundle")) },
        { alpha->filePath(QStringLiteral("Other/dest/New/Deeper.fcpbundle")),
            bravo->filePath(QStringLiteral("Archive/New/Deeper.fcpbundle")) },
        { whole->filePath(QStringLiteral("Projects/Lib.fcpbundle")), lib },
        { readOnly->filePath(QStringLiteral("Projects/Lib.fcpbundle")), lib },
        { readOnly->filePath(QStringLiteral("Projects/Not Yet.fcpbundle")),
            alpha->filePath(QStringLiteral("Projects/Not Yet.fcpbundle")) },
        { folder->filePath(QStringLiteral("Lib.fcpbundle")), lib },
        { readOnly->filePath(QStringLiteral("Other/projlink/Lib.fcpbundle")), lib },
        { readOnly->mountPoint(), alpha->mountPoint() },
        { whole->filePath(QStringLiteral("Hidden/below")), whole->filePath(QStringLiteral("Hidden/below")) },
        { alpha->filePath(QStringLiteral("Other/gone/clip.mov")),
            bravo->filePath(QStringLiteral("Gone/Media/clip.mov")) },
        { alpha->filePath(QStringLiteral("Other/day/clip.mov")),
            bravo->filePath(QStringLiteral("Gone/Media/Day 1/clip.mov")) },
        { alpha->filePath(QStringLiteral("Other/loop/clip.mov")),
            alpha->filePath(QStringLiteral("Other/loop/clip.mov")) },
        { QStringLiteral("Projects/Lib.fcpbundle"), QStringLiteral("Projects/Lib.fcpbundle") },
        { QString(), QString() },
    };
    // Compared as std::string so that a failure prints readable text. A null and an empty QString
    // count as equal this way.
    for (const Case& c : cases)
        EXPECT_EQ(realPath(c.given).toStdString(), c.real.toStdString()) << c.given.toStdString();
}

} // namespace
} // namespace qy::platform
