/*
 * Checks where the data and state folders lie and how the desktop folder is found, by changing the
 * environment the paths are worked out from. The fixture saves four variables, clears them and
 * points HOME into a temporary folder; each test sets what it needs and calls the path functions,
 * and TearDown() puts the old values back. The environment is shared by the whole process, so
 * these tests must not run at the same time as others in it.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace qy::platform;

namespace {

// Points HOME and the XDG variables at a temporary folder and puts them back.
class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" }) {
            // nullopt marks a variable that was not set, as distinct from one set to an empty
            // value, so that TearDown() can restore either.
            saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
            // Cleared so that the settings of whoever runs the tests cannot change the results.
            // HOME gets its temporary value only after the loop, once the old one is saved.
            qunsetenv(name);
        }
        home = root.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
    }
    void TearDown() override
    {
        // If SetUp() stopped at its ASSERT, nothing was saved and the environment is left
        // untouched.
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

    QTemporaryDir root;
    QString home;
    std::map<std::string, std::optional<QByteArray>> saved;
};

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

} // namespace

TEST_F(AppPathsTest, DataAndStateFoldersFollowTheXdgVariables)
{
    struct Case {
        const char* data;
        const char* state;
        QString expectedData;
        QString expectedState;
    };
    const QString r = root.path();
    const Case cases[] = {
        { nullptr, nullptr, home + "/.local/share/Quillory", home + "/.local/state/Quillory" },
        { "/deep/er/data", "/st/ate", r + "/deep/er/data/Quillory", r + "/st/ate/Quillory" },
        // Relative values are ignored, as the XDG rules say.
        { "relative/data", "relative/state", home + "/.local/share/Quillory", home + "/.local/state/Quillory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedData.toStdString());
        // Null leaves the variable unset. An absolute value is moved below the temporary folder,
        // so "/deep/er/data" creates nothing at the real root, while a relative one is passed on
        // unchanged.
        auto set = [&](const char* name, const char* value) {
            if (!value)
                qunsetenv(name);
            else if (value[0] == '/')
                qputenv(name, (r + value).toUtf8());
            else
                qputenv(name, value);
        };
        set("XDG_DATA_HOME", c.data);
        set("XDG_STATE_HOME", c.state);

        EXPECT_EQ(dataFolder(), c.expectedData);
        EXPECT_EQ(modelsFolder(), c.expectedData + "/Models");
        EXPECT_EQ(exportAliasesFolder(), c.expectedData + "/ExportAliases");
        EXPECT_EQ(stateFolder(), c.expectedState);
        // The test creates none of these folders, so the functions themselves have to make them,
        // missing parents such as deep/er included.
        for (const auto& path : { dataFolder(), modelsFolder(), exportAliasesFolder(), stateFolder() })
            EXPECT_TRUE(isDir(path)) << path.toStdString();
    }
}

TEST_F(AppPathsTest, ModelsFolderIsCreatedWithItsParentsOnFirstUse)
{
    qputenv("XDG_DATA_HOME", root.filePath("fresh").toUtf8());
    // Makes sure the folder is absent at the start; otherwise the checks below would not show that
    // modelsFolder() made it.
    ASSERT_FALSE(isDir(root.filePath("fresh")));
    EXPECT_TRUE(isDir(modelsFolder()));
    EXPECT_TRUE(isDir(root.filePath("fresh/Quillory/Models")));
}

TEST_F(AppPathsTest, DesktopIsTheUsersDesktopFolderWhenItExists)
{
    const QString config = root.filePath("config");
    QDir().mkpath(config);
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME is written out literally, so the lookup has to expand it to the temporary home.
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // Closing flushes the buffered line, so the lookup below finds it on disk.
    dirs.close();

    EXPECT_EQ(desktopFolder(), home) << "no desktop folder yet: the home folder";
    EXPECT_FALSE(isDir(home + "/Schreibtisch")) << "the desktop folder is never created";
    QDir().mkpath(home + "/Schreibtisch");
    // The same call now gives another answer, so the fallback to the home folder must not be
    // remembered from the first call.
    EXPECT_EQ(desktopFolder(), home + "/Schreibtisch");
}
