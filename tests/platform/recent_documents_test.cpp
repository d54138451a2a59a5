#include "platform/recent_documents.h"

#include "support/recent_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

using Entries = std::map<QString, QStringList>;

class RecentDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    static QByteArray contents(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    const QString m_list = m_dir.filePath(QStringLiteral("data/recently-used.xbel"));
    const RecentDocuments m_recent { m_list, QStringLiteral("Quillory"), QStringLiteral("quillory %u") };
    const test::RecentList m_read { m_list };
};

// Libraries are recorded once each, under Quillory's name, beside what other
// applications recorded; the list (and its folder) is made when missing, and
// always replaced whole by a new file, never written in place.
TEST_F(RecentDocumentsTest, RecordsBesideOtherApplications)
{
    const QString wedding = path(QStringLiteral("Wedding 2026 – Día 1.fcpbundle"));
    ASSERT_TRUE(m_recent.add(wedding, QStringLiteral("inode/directory")));
    EXPECT_EQ(m_read.entries(), (Entries { { wedding, { "Quillory" } } }));

    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.TextEditor"), path(QStringLiteral("notes.txt"))));
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(m_list).constData(), &before), 0);
    // A second name keeps the old file's inode taken, so a new file cannot reuse its number.
    const QByteArray kept = QFile::encodeName(m_list + QStringLiteral(".before"));
    ASSERT_EQ(::link(QFile::encodeName(m_list).constData(), kept.constData()), 0);
    ASSERT_TRUE(m_recent.add(wedding, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_recent.add(path(QStringLiteral("Interview.fcpbundle")), QStringLiteral("inode/directory")));
    EXPECT_EQ(m_read.entries(),
        (Entries { { wedding, { "Quillory" } },
            { path(QStringLiteral("Interview.fcpbundle")), { "Quillory" } },
            { path(QStringLiteral("notes.txt")), { "org.gnome.TextEditor" } } }));
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(m_list).constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the list is replaced, not rewritten in place";
    EXPECT_TRUE(contents(m_list).contains("inode/directory"));
}

// Clearing takes out Quillory's own entries only: one that another
// application registered too stays, for that application alone.
TEST_F(RecentDocumentsTest, ClearingKeepsWhatOtherApplicationsRecorded)
{
    const QString wedding = path(QStringLiteral("Wedding.fcpbundle"));
    const QString shared = path(QStringLiteral("Interview.fcpbundle"));
    const QString notes = path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(m_recent.add(wedding, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_recent.add(shared, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.Nautilus"), shared));
    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.TextEditor"), notes));

    ASSERT_TRUE(m_recent.removeOwnEntries());
    EXPECT_EQ(m_read.entries(),
        (Entries { { shared, { "org.gnome.Nautilus" } }, { notes, { "org.gnome.TextEditor" } } }));
    // Nothing of Quillory's left: the list is not written again.
    const QByteArray written = contents(m_list);
    ASSERT_TRUE(m_recent.removeOwnEntries());
    EXPECT_EQ(contents(m_list), written);
}

// A library renamed or moved takes Quillory's entry to its new place: the
// whole entry (with its use count) when only Quillory wrote it; only
// Quillory's part when another application used the file too, or already
// has an entry at the new place, whose part stays as it was. A file
// Quillory never recorded is left alone.
TEST_F(RecentDocumentsTest, AnEntryFollowsItsFile)
{
    const QString wedding = path(QStringLiteral("Wedding.fcpbundle"));
    const QString final = path(QStringLiteral("Moved/Wedding Final.fcpbundle"));
    ASSERT_TRUE(m_recent.add(wedding, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_recent.add(wedding, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_recent.move(wedding, final));
    EXPECT_EQ(m_read.entries(), (Entries { { final, { "Quillory" } } }));
    EXPECT_EQ(m_read.uses(QStringLiteral("Quillory"), final), 2);

    const QString shared = path(QStringLiteral("Interview.fcpbundle"));
    const QString sharedThere = path(QStringLiteral("Moved/Interview.fcpbundle"));
    ASSERT_TRUE(m_recent.add(shared, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.Nautilus"), shared));
    const QString promo = path(QStringLiteral("Promo.fcpbundle"));
    const QString promoThere = path(QStringLiteral("Moved/Promo.fcpbundle"));
    ASSERT_TRUE(m_recent.add(promo, QStringLiteral("inode/directory")));
    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.TextEditor"), promoThere));
    const QString unknown = path(QStringLiteral("Reel.fcpbundle"));
    ASSERT_TRUE(m_read.registerAs(QStringLiteral("org.gnome.Nautilus"), unknown));
    ASSERT_TRUE(m_recent.move(shared, sharedThere));
    ASSERT_TRUE(m_recent.move(promo, promoThere));
    ASSERT_TRUE(m_recent.move(unknown, path(QStringLiteral("Moved/Reel.fcpbundle"))));
    EXPECT_EQ(m_read.entries(), (Entries { { final, { "Quillory" } },
                                           { shared, { "org.gnome.Nautilus" } },
                                           { sharedThere, { "Quillory" } },
                                           { promoThere, { "Quillory", "org.gnome.TextEditor" } },
                                           { unknown, { "org.gnome.Nautilus" } } }));
}

// A list that is not there is no error, and clearing makes none; one that
// cannot be read (not a list, or a folder) is left exactly as it is.
TEST_F(RecentDocumentsTest, AMissingOrUnreadableListIsLeftAlone)
{
    EXPECT_TRUE(m_recent.removeOwnEntries());
    EXPECT_FALSE(QFileInfo::exists(m_list));

    QDir().mkpath(QFileInfo(m_list).path());
    struct Case {
        const char* what;
        QByteArray contents; // a folder when null
    };
    const Case cases[] = {
        { "a file that is no list", QByteArray("<xbel version=\"1.0\"><bookmark href=") },
        { "a folder", QByteArray() },
    };
    for (const Case& c : cases) {
        if (c.contents.isNull()) {
            ASSERT_TRUE(QDir().mkpath(m_list)) << c.what;
        } else {
            QFile file(m_list);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.what;
            file.write(c.contents);
        }
        const Status added
            = m_recent.add(path(QStringLiteral("Wedding.fcpbundle")), QStringLiteral("inode/directory"));
        EXPECT_FALSE(added) << c.what;
        EXPECT_TRUE(added.error().contains(m_list)) << c.what;
        EXPECT_FALSE(m_recent.removeOwnEntries()) << c.what;
        if (c.contents.isNull())
            EXPECT_TRUE(QFileInfo(m_list).isDir()) << c.what;
        else
            EXPECT_EQ(contents(m_list), c.contents) << c.what;
        if (!QFile::remove(m_list))
            QDir(m_list).removeRecursively();
    }
}

} // namespace
} // namespace qy::platform
