/*
 * Runs the extended attribute functions and the file comment built on them against real files,
 * links and mounts. Tests that need user attributes first probe the temporary folder and skip when
 * its file system keeps none. Failures are read in two ways: from the returned result, and from an
 * optional XattrError that tells a missing attribute, an unsupporting file system and other causes
 * apart. The comment functions treat the first two as an empty comment when reading, but a missing
 * file stays an error.
 */
#include "platform/xattr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

// Does not report a failed open: the path comes back either way, and the calls that use it fail
// then.
QString makeFile(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    return path;
}

// A file in a temporary folder, or empty when its file system keeps no
// user attributes.
QString fileWithAttributes(const QTemporaryDir& dir, const QString& name)
{
    const QString path = makeFile(dir.filePath(name));
    // Only NotSupported gives an empty path. After any other failure the test goes on and fails by
    // itself, where a skip would hide the cause.
    XattrError why = XattrError::None;
    if (!setXattr(path, QStringLiteral("user.probe"), "1", Links::Follow, &why)
        && why == XattrError::NotSupported)
        return {};
    // Without this the probe would turn up in the tests that compare the whole list of names.
    removeXattr(path, QStringLiteral("user.probe"));
    return path;
}

TEST(Xattr, SetsGetsListsAndRemovesUserAttributes)
{
    QTemporaryDir dir;
    const QString file = fileWithAttributes(dir, QStringLiteral("clip.mov"));
    if (file.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

    // The explicit length keeps the zero byte and what follows; without it the array would end
    // after "a". The last byte is not valid UTF-8, so a detour through text would damage the
    // value.
    const QByteArray binary("a\0b\xff", 4);
    ASSERT_TRUE(setXattr(file, QStringLiteral("user.binary"), binary).ok());
    // An attribute with an empty value still exists: it is listed and read successfully, unlike a
    // missing one.
    ASSERT_TRUE(setXattr(file, QStringLiteral("user.empty"), QByteArray()).ok());
    EXPECT_EQ(getXattr(file, QStringLiteral("user.binary")).value(), binary);
    EXPECT_EQ(getXattr(file, QStringLiteral("user.empty")).value(), QByteArray());
    QStringList names = listXattrs(file).value();
    // The order in which a file system lists names is not fixed.
    names.sort();
    EXPECT_EQ(names, QStringList({ "user.binary", "user.empty" }));

    XattrError why = XattrError::None;
    ASSERT_TRUE(removeXattr(file, QStringLiteral("user.binary"), Links::Follow, &why).ok());
    EXPECT_EQ(why, XattrError::None);
    EXPECT_TRUE(removeXattr(file, QStringLiteral("user.binary")).ok())
        << "removing a missing attribute succeeds";
    // Reading the missing attribute fails, although removing it a second time has just succeeded.
    Result<QByteArray> gone = getXattr(file, QStringLiteral("user.binary"), Links::Follow, &why);
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(why, XattrError::NoAttribute);
}

TEST(Xattr, ReportsEachKindOfFailure)
{
    QTemporaryDir dir;
    const QString file = makeFile(dir.filePath(QStringLiteral("f")));
    struct Case {
        // An empty name, a bare prefix, two foreign namespaces and a name without its "user."
        // prefix. There is no probe here, so the same refusal is expected whether or not the file
        // system keeps user attributes.
        const char* name;
    } invalidNames[] = { { "" }, { "user." }, { "trusted.x" }, { "security.selinux" }, { "xdg.comment" } };
    for (const Case& c : invalidNames) {
        // Fresh for each name, so the cause found for one cannot pass for the next.
        XattrError why = XattrError::None;
        EXPECT_FALSE(setXattr(file, QString::fromLatin1(c.name), "v", Links::Follow, &why).ok()) << c.name;
        EXPECT_EQ(why, XattrError::Other) << c.name;
        EXPECT_FALSE(getXattr(file, QString::fromLatin1(c.name), Links::Follow, &why).ok()) << c.name;
        EXPECT_FALSE(removeXattr(file, QString::fromLatin1(c.name), Links::Follow, &why).ok()) << c.name;
    }

    XattrError why = XattrError::None;
    Result<QByteArray> missingFile
        = getXattr(dir.filePath(QStringLiteral("absent")), QStringLiteral("user.x"), Links::Follow, &why);
    EXPECT_FALSE(missingFile.ok());
    EXPECT_EQ(why, XattrError::Other);
    EXPECT_FALSE(missingFile.error().isEmpty());
    EXPECT_FALSE(finderComment(dir.filePath(QStringLiteral("absent"))).ok());

    // procfs keeps no user attributes.
    Result<QByteArray> proc
        = getXattr(QStringLiteral("/proc/self/status"), QStringLiteral("user.x"), Links::Follow, &why);
    EXPECT_FALSE(proc.ok());
    EXPECT_EQ(why, XattrError::NotSupported) << proc.error().toStdString();
    // No support reads as an empty comment, while the absent file above is an error.
    EXPECT_EQ(finderComment(QStringLiteral("/proc/self/status")).value(), QString());
}

TEST(Xattr, ActsOnALinkItselfWhenAsked)
{
    QTemporaryDir dir;
    const QString target = fileWithAttributes(dir, QStringLiteral("target"));
    if (target.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    const QString link = dir.filePath(QStringLiteral("link"));
    // The relative target is looked up from the link's own folder, where the file lies.
    ASSERT_EQ(symlink("target", QFile::encodeName(link).constData()), 0);

    // Without a Links argument the link is followed, so the attribute lands on the target.
    ASSERT_TRUE(setXattr(link, QStringLiteral("user.via"), "link").ok());
    EXPECT_EQ(getXattr(target, QStringLiteral("user.via")).value(), QByteArray("link"));
    XattrError why = XattrError::None;
    EXPECT_FALSE(getXattr(link, QStringLiteral("user.via"), Links::NoFollow, &why).ok());
    EXPECT_EQ(why, XattrError::NoAttribute);
    // Linux keeps no user attributes on links: the target stays untouched.
    EXPECT_FALSE(setXattr(link, QStringLiteral("user.on-link"), "x", Links::NoFollow).ok());
    // The result is ignored on purpose: what counts is that the target keeps its attribute, which
    // the next check shows.
    removeXattr(link, QStringLiteral("user.via"), Links::NoFollow);
    EXPECT_EQ(getXattr(target, QStringLiteral("user.via")).value(), QByteArray("link"));
    EXPECT_FALSE(getXattr(target, QStringLiteral("user.on-link")).ok());
    EXPECT_TRUE(listXattrs(link, Links::NoFollow).value().isEmpty());
}

TEST(Xattr, KeepsTheFileManagerComment)
{
    QTemporaryDir dir;
    const QString file = fileWithAttributes(dir, QStringLiteral("Lib.fcpbundle"));
    if (file.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

    EXPECT_EQ(finderComment(file).value(), QString()) << "no attribute is an empty comment";
    // Accents, a dash, quotation marks and a line break must all come back unchanged; the
    // attribute holds plain UTF-8.
    const QString text = QStringLiteral("Tournage été 2024 — «rushes»\nsecond line");
    ASSERT_TRUE(setFinderComment(file, text).ok());
    EXPECT_EQ(finderComment(file).value(), text);
    EXPECT_EQ(getXattr(file, QStringLiteral("user.xdg.comment")).value(), text.toUtf8());

    // An empty comment removes the attribute instead of storing an empty value, so the list is
    // empty afterwards. Clearing it once more succeeds too.
    ASSERT_TRUE(setFinderComment(file, QString()).ok());
    EXPECT_TRUE(listXattrs(file).value().isEmpty());
    EXPECT_TRUE(setFinderComment(file, QString()).ok());
    EXPECT_EQ(finderComment(file).value(), QString());
}

TEST(Xattr, WorksOnTmpfsAndFailsCleanlyWithoutAttributes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // Declared before the unmount guard and so destroyed after it: the mounts are detached before
    // the folder is deleted.
    QTemporaryDir dir;
    const QString tmpfs = dir.filePath(QStringLiteral("tmpfs"));
    const QString ramfs = dir.filePath(QStringLiteral("ramfs"));
    QDir().mkpath(tmpfs);
    QDir().mkpath(ramfs);
    if (mount("tmpfs", tmpfs.toLocal8Bit(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    // Undoes the mounts on every way out, also when an ASSERT returns early. A point is added only
    // once its mount has succeeded.
    struct Unmount {
        QStringList points;
        ~Unmount()
        {
            // MNT_DETACH takes the mount out of the tree even if something still uses it.
            for (const QString& p : points)
                umount2(p.toLocal8Bit(), MNT_DETACH);
        }
    } unmount { { tmpfs } };

    // User attributes on tmpfs need Linux 6.6 or later.
    const QString onTmpfs = makeFile(tmpfs + QStringLiteral("/f"));
    XattrError why = XattrError::None;
    // Either outcome passes, as it depends on the running kernel: the comment is kept, or the
    // error says that there are no extended attributes.
    Status set = setFinderComment(onTmpfs, QStringLiteral("on tmpfs"));
    if (set.ok())
        EXPECT_EQ(finderComment(onTmpfs).value(), QStringLiteral("on tmpfs"));
    else
        EXPECT_TRUE(set.error().contains(QStringLiteral("no extended attributes")))
            << set.error().toStdString();

    // ramfs keeps none at all.
    ASSERT_EQ(mount("ramfs", ramfs.toLocal8Bit(), "ramfs", 0, nullptr), 0);
    unmount.points << ramfs;
    const QString onRamfs = makeFile(ramfs + QStringLiteral("/f"));
    EXPECT_FALSE(setXattr(onRamfs, QStringLiteral("user.x"), "1", Links::Follow, &why).ok());
    EXPECT_EQ(why, XattrError::NotSupported);
    // Storing a text that would be lost has to fail. Reading, clearing and listing succeed below,
    // since an empty answer is true there.
    EXPECT_FALSE(setFinderComment(onRamfs, QStringLiteral("lost")).ok());
    EXPECT_EQ(finderComment(onRamfs).value(), QString());
    EXPECT_TRUE(setFinderComment(onRamfs, QString()).ok());
    EXPECT_TRUE(listXattrs(onRamfs).value().isEmpty());
}

} // namespace
} // namespace qy::platform
