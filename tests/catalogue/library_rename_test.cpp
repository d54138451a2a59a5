#include "catalogue/library_rename.h"

#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/mount.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;
using test::ScratchMount;

class LibraryRenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "renames are tested on a real mount, which needs root";
        m_disk = ScratchMount::tmpfs(QStringLiteral("Disk"));
        ASSERT_TRUE(m_disk);
        m_volume = std::make_shared<FakeVolume>(m_disk->mountPoint(), QStringLiteral("Disk"));
        m_folder = m_disk->filePath(QStringLiteral("Clients"));
        LibraryFixture trip(m_folder, QStringLiteral("Trip"));
        trip.addEvent(QStringLiteral("Day 1"));
        m_library = LibraryInstance::create(QStringLiteral("/Clients/Trip.fcpbundle"), m_volume);
        m_library->setupFromPath();
        ASSERT_TRUE(m_library->onlineState());
    }

    QStringList entries() const { return QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); }

    std::unique_ptr<ScratchMount> m_disk;
    std::shared_ptr<FakeVolume> m_volume;
    QString m_folder;
    std::shared_ptr<LibraryInstance> m_library;
};

// The name typed is the bundle's name without its extension; blanks around
// it and a typed ".fcpbundle" are left out, so neither is a change.
TEST_F(LibraryRenameTest, TheTypedNameIsTheBundlesNameWithoutItsExtension)
{
    LibraryRename rename(m_library);
    EXPECT_EQ(rename.currentName(), QStringLiteral("Trip"));
    for (const QString& typed : { QStringLiteral("Trip"), QStringLiteral(" Trip "), QStringLiteral("Trip.fcpbundle") }) {
        EXPECT_TRUE(rename.isUnchanged(typed)) << typed.toStdString();
        EXPECT_TRUE(rename.refusal(typed).isEmpty()) << typed.toStdString();
        EXPECT_TRUE(rename.commit(typed)) << typed.toStdString();
    }
    EXPECT_EQ(entries(), QStringList { QStringLiteral("Trip.fcpbundle") });
    EXPECT_EQ(LibraryRename::requestedName(QStringLiteral("Trip 2.fcpbundle.fcpbundle")),
              QStringLiteral("Trip 2.fcpbundle"));
}

// A rename moves the bundle in its folder; the library, its name and its
// events follow it.
TEST_F(LibraryRenameTest, CommitRenamesTheBundleInItsFolder)
{
    LibraryRename rename(m_library);
    ASSERT_TRUE(rename.commit(QStringLiteral("Trip 2")));
    EXPECT_EQ(entries(), QStringList { QStringLiteral("Trip 2.fcpbundle") });
    EXPECT_EQ(m_library->fullPath(), m_folder + QStringLiteral("/Trip 2.fcpbundle"));
    EXPECT_EQ(m_library->displayName(), QStringLiteral("Trip 2"));
    EXPECT_EQ(m_library->pathFromMountPoint(), QStringLiteral("/Clients/Trip 2.fcpbundle"));
    EXPECT_TRUE(rename.isUnchanged(QStringLiteral("Trip 2")));
}

// Refused: names the save sheet refuses, a name taken in the folder, and a
// name that leads to the bundle itself, as a change of letter case does on
// a disk that ignores case (a bind mount of the bundle under that name
// stands in for such a disk here). Nothing moves.
TEST_F(LibraryRenameTest, RefusesWhatCannotBeTheBundlesNewName)
{
    test::FixtureFiles::writeFile(m_folder + QStringLiteral("/Taken.fcpbundle"), QByteArray("x"));
    const QString alias = m_folder + QStringLiteral("/trip.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(alias));
    ASSERT_EQ(::mount(QFile::encodeName(m_library->fullPath()).constData(), QFile::encodeName(alias).constData(),
                      nullptr, MS_BIND, nullptr),
              0);
    struct Case {
        QString typed;
        QString reason;
    };
    const Case cases[] = {
        { QStringLiteral(""), QStringLiteral("Please enter a name.") },
        { QStringLiteral(".."), QStringLiteral("Please enter a name.") },
        { QStringLiteral("a/b"), QStringLiteral("A name cannot contain \"/\".") },
        { QStringLiteral("a") + QChar(0), QStringLiteral("A name cannot contain \"/\".") },
        { QString(246, QLatin1Char('x')), QStringLiteral("The name is too long.") },
        { QStringLiteral("Taken"), QStringLiteral("\"Taken.fcpbundle\" is already taken in that folder. Please choose another name.") },
        { QStringLiteral("trip"), QStringLiteral("The disk of \"Trip\" ignores letter case") },
    };
    LibraryRename rename(m_library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_TRUE(rename.refusal(c.typed).startsWith(c.reason)) << rename.refusal(c.typed).toStdString();
        const Status committed = rename.commit(c.typed);
        EXPECT_FALSE(committed);
        EXPECT_EQ(committed.error(), rename.refusal(c.typed));
    }
    // 245 bytes and the extension make 255: a name that fits.
    EXPECT_TRUE(rename.refusal(QString(245, QLatin1Char('x'))).isEmpty());
    ASSERT_EQ(::umount2(QFile::encodeName(alias).constData(), MNT_DETACH), 0);
    EXPECT_EQ(entries(), (QStringList { QStringLiteral("Taken.fcpbundle"), QStringLiteral("Trip.fcpbundle"),
                                        QStringLiteral("trip.fcpbundle") }));
    EXPECT_EQ(m_library->fullPath(), m_folder + QStringLiteral("/Trip.fcpbundle"));
}

// Refused whatever the name: a library off line, busy with a copy, open in
// Final Cut Pro, or on a read-only disk.
TEST_F(LibraryRenameTest, RefusesALibraryThatCannotBeRenamedNow)
{
    const QString bundle = m_library->fullPath();
    struct Case {
        const char* label;
        QString reason;
        std::function<void()> before;
        std::function<void()> after;
    };
    const Case cases[] = {
        { "off line", QStringLiteral("\"Trip\" is not on line."), [&] { m_volume->setOnline(false); },
          [&] { m_volume->setOnline(true); } },
        { "busy", QStringLiteral("\"Trip\" is being copied or moved."),
          [&] { m_library->setOperationInProgress(QStringLiteral("Moving library...")); },
          [&] { m_library->setOperationInProgress({}); } },
        { "open", QStringLiteral("\"Trip\" is open in Final Cut Pro."),
          [&] {
              test::LibraryFixture::lockBundle(bundle, QStringLiteral("lee"), QStringLiteral("edit-mac"));
          },
          [&] {
              test::LibraryFixture::unlockBundle(bundle);
          } },
        { "read-only", QStringLiteral("\"Trip\" is on a read-only disk."),
          [&] {
              ASSERT_TRUE(m_disk->setReadOnly(true));
          },
          [&] {
              ASSERT_TRUE(m_disk->setReadOnly(false));
          } },
    };
    LibraryRename rename(m_library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.before();
        EXPECT_TRUE(rename.refusal(QStringLiteral("Trip 2")).startsWith(c.reason))
            << rename.refusal(QStringLiteral("Trip 2")).toStdString();
        EXPECT_FALSE(rename.commit(QStringLiteral("Trip 2")));
        c.after();
        EXPECT_EQ(entries(), QStringList { QStringLiteral("Trip.fcpbundle") });
    }
    EXPECT_TRUE(rename.commit(QStringLiteral("Trip 2")));

    // Gone off line after the checks made without the disk: the disk's part
    // refuses too, and the name on screen stays.
    m_volume->setOnline(false);
    EXPECT_FALSE(rename.renameOnDisk(QStringLiteral("Trip 3")));
    EXPECT_EQ(m_library->displayName(), QStringLiteral("Trip 2"));
    m_volume->setOnline(true);
    EXPECT_EQ(entries(), QStringList { QStringLiteral("Trip 2.fcpbundle") });
}

} // namespace
} // namespace qy
