/*
 * Checks the preferences against a settings file in a temporary folder: first the answers when
 * nothing is stored, then that stored values reach the file and win over the defaults. Preferences
 * works on top of a UserDefaults object, which SetUp points at the file before a test uses it.
 */
#include "catalogue/preferences.h"

#include "platform/user_defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qy {
namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_defaults.useFile(m_file);
    }

    // The order of these members matters: the file's path is built from the folder, and the
    // preferences from the defaults object.
    QTemporaryDir m_dir;
    QString m_file = m_dir.filePath(QStringLiteral("Quillory.conf"));
    platform::UserDefaults m_defaults;
    Preferences m_preferences { m_defaults };
};

// A first launch: every filter and scope on, equal bars, open-alone off,
// render thumbnails kept, warning triangles shown; nothing written.
TEST_F(PreferencesTest, AFirstLaunchAnswersTheRegisteredDefaultsWithoutWritingThem)
{
    m_preferences.registerDefaults();
    // Adding or removing a registered default means changing this number.
    EXPECT_EQ(Preferences::registeredDefaults().size(), 20);
    // Default-built structs must equal the registered defaults, so the two have to be changed
    // together.
    EXPECT_EQ(m_preferences.filters(), DisplayFilters());
    EXPECT_EQ(m_preferences.searchScopes(), SearchScopes());
    EXPECT_FALSE(m_preferences.proportionalBars());
    EXPECT_FALSE(m_preferences.openAloneByDefault());
    EXPECT_FALSE(m_preferences.deleteRenderThumbs());
    EXPECT_TRUE(m_preferences.displayYellowTriangle());
    EXPECT_TRUE(m_defaults.boolValue(QStringLiteral("grouping")));
    // Unregistered keys answer NO or nothing until set.
    EXPECT_TRUE(m_preferences.sortedHeader().isEmpty());
    EXPECT_FALSE(m_preferences.sortedAscending());
    EXPECT_FALSE(m_preferences.showShared());
    EXPECT_FALSE(m_preferences.welcomeAgreed());
    // An empty file is accepted as well as none.
    EXPECT_FALSE(QFile::exists(m_file) && QFile(m_file).size() > 0);
}

// Stored values override the defaults under the keys the catalogue has always used.
TEST_F(PreferencesTest, ValuesAreKeptUnderTheirKeys)
{
    m_preferences.registerDefaults();
    DisplayFilters filters;
    filters.missing = false;
    filters.mediaFolders = false;
    m_preferences.setFilters(filters);
    m_preferences.setSort(QStringLiteral("totalSizeForSort"), true);
    SearchScopes scopes;
    scopes.comments = false;
    m_preferences.setSearchScopes(scopes);

    // A second object on the same file sees just what was written there, not what the first one
    // holds in memory.
    platform::UserDefaults reread;
    reread.useFile(m_file);
    EXPECT_FALSE(reread.boolValue(QStringLiteral("filterMissing_v2")));
    EXPECT_FALSE(reread.boolValue(QStringLiteral("filterMediaFoldersfilterOffline_v2")));
    EXPECT_EQ(reread.stringValue(QStringLiteral("sortedHeader")), QStringLiteral("totalSizeForSort"));
    EXPECT_TRUE(reread.boolValue(QStringLiteral("sortedAscending")));
    EXPECT_FALSE(reread.boolValue(QStringLiteral("searchComments")));
    Preferences again(reread);
    // Registering again must not cover stored values: a filter saved as false stays false though
    // its default is true.
    again.registerDefaults();
    EXPECT_EQ(again.filters(), filters);
    EXPECT_EQ(again.searchScopes(), scopes);
}

} // namespace
} // namespace qy
