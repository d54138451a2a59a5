/*
 * Checks how the console colour mode is chosen from two environment values, how a colour becomes
 * the nearest code the terminal offers, and how the logger frames its lines with those codes. The
 * first two tests call the mode and the profile directly. The fixture at the end runs a real
 * logger on a temporary file and compares the bytes written. Colour changes are queued by the
 * logger, so a line is written only after they have been waited for.
 */
#include "recording_logger.h"

#include "logging/lg_tty_colors.h"
#include "logging/lg_tty_logger.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

namespace qy {
namespace {

TEST(LGConsoleColorMode, FollowsTheEnvironment)
{
    struct Case {
        const char* lgConsoleColors;
        const char* term;
        LGConsoleColorMode::Kind kind;
        size_t colors;
    };
    // The first value counts only in capitals: "YES" gives "linux" sixteen colours, while "yes"
    // leaves plain "xterm" without any. Terminal names match in either case, as the XTERM-256COLOR
    // row shows.
    const Case cases[] = {
        { "YES", "xterm-256color", LGConsoleColorMode::Terminal, 240 },
        { "YES", "linux", LGConsoleColorMode::Terminal, 16 },
        { "yes", "xterm", LGConsoleColorMode::None, 0 },
        { "", "xterm-color", LGConsoleColorMode::Terminal, 16 },
        { "", "xterm-256color", LGConsoleColorMode::Terminal, 240 },
        { "", "XTERM-256COLOR", LGConsoleColorMode::Terminal, 240 },
        { "", "xterm", LGConsoleColorMode::None, 0 },
        { "", "", LGConsoleColorMode::None, 0 },
    };
    for (const Case& c : cases) {
        const LGConsoleColorMode mode = LGConsoleColorMode::fromEnvironment(c.lgConsoleColors, c.term);
        EXPECT_EQ(mode.kind(), c.kind) << c.lgConsoleColors << " " << c.term;
        EXPECT_EQ(mode.referenceColors().size(), c.colors) << c.term;
        EXPECT_EQ(mode.foregroundCodes().size(), c.colors) << c.term;
    }
    // The large palette leaves out codes 0 to 15, so it runs from 16 to 255, which makes the 240
    // entries expected above.
    const LGConsoleColorMode palette = LGConsoleColorMode::fromEnvironment("", "xterm-256color");
    EXPECT_EQ(palette.foregroundCodes().front(), "38;5;16m");
    EXPECT_EQ(palette.backgroundCodes().back(), "48;5;255m");
}

TEST(LGTTYLoggerColorProfile, MakesTheEscapesOfTheNearestColour)
{
    const LGConsoleColorMode ansi = LGConsoleColorMode::fromEnvironment("", "xterm-color");
    EXPECT_EQ(ansi.codeIndexForColor({ 1, 0, 0 }), 9u); // bright red
    // On a scale of 255 this is about 214, 57, 30, which lies nearer to the dark red at index 1
    // than to the pure red at index 9.
    EXPECT_EQ(ansi.codeIndexForColor({ 0.839, 0.224, 0.118 }), 1u); // red
    EXPECT_EQ(ansi.codeIndexForColor({ 0.01, 0, 0 }), 0u); // black

    // Pure red maps to index 9, whose code carries the bold prefix "1;". The profile puts the
    // escape character and the bracket in front of it.
    const LGTTYLoggerColorProfile red({ LGColor { 1, 0, 0 } }, { LGColor { 0, 0, 0 } }, 1, 0, ansi);
    EXPECT_EQ(red.foregroundCode(), "\033[1;31m");
    EXPECT_EQ(red.backgroundCode(), "\033[40m");
    EXPECT_EQ(red.resetCode(), "\033[0m");
    EXPECT_TRUE(red.description().contains(QLatin1String("fg:255,0,0 bg:0,0,0 fgCode:1;31m bgCode:40m")))
        << red.description().toStdString();

    const LGConsoleColorMode palette = LGConsoleColorMode::fromEnvironment("YES", "xterm-256color");
    const LGTTYLoggerColorProfile orange({ LGColor { 1, 0.5, 0 } }, std::nullopt, 1, 0, palette);
    // The green of 0.5 is 127.5 of 255 and the closest cube step is 135, the third one. The index
    // is then 16 + 36*5 + 6*2 + 0 = 208.
    EXPECT_EQ(orange.foregroundCode(), "\033[38;5;208m"); // 255,135,0
    EXPECT_EQ(orange.backgroundCode(), "");

    // A default mode has no colours, so the reset code must be empty as well, or plain output
    // would still hold escapes.
    const LGTTYLoggerColorProfile plain({ LGColor { 1, 0, 0 } }, std::nullopt, 1, 0, LGConsoleColorMode());
    EXPECT_EQ(plain.foregroundCode(), "");
    EXPECT_EQ(plain.resetCode(), "");
}

class TTYColorsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_out.open());
        m_logger = std::make_shared<LGTTYLogger>(
            m_out.handle(), LGConsoleColorMode::fromEnvironment("", "xterm-color"));
    }

    // What the logger writes for a message of the flag, context and tag.
    QByteArray lineFor(int flag, int context = 0, const QVariant& tag = {})
    {
        m_logger->colorsEnabled(); // waits for the colour changes queued before
        // The logger writes through the same descriptor, so the position must go back along with
        // the size. Otherwise the next line would land at the old offset, behind a gap of zero
        // bytes.
        m_out.resize(0);
        m_out.seek(0);
        m_logger->logMessage(LGLogMessage("text", 31, flag, context, nullptr, nullptr, 0, tag, 0));
        QFile file(m_out.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryFile m_out;
    std::shared_ptr<LGTTYLogger> m_logger;
};

TEST_F(TTYColorsTest, LinesAreFramedByTheProfileOfTheirTagFlagAndContext)
{
    EXPECT_FALSE(m_logger->colorsEnabled());
    EXPECT_FALSE(lineFor(1).startsWith('\033'));

    // Switched on: errors red, warnings orange (nearest: yellow), the rest plain.
    m_logger->setColorsEnabled(true);
    EXPECT_TRUE(m_logger->colorsEnabled());
    const QByteArray error = lineFor(1);
    EXPECT_TRUE(error.startsWith("\033[31m")) << error.toStdString();
    // The reset follows the newline, so it is the last thing written for a message.
    EXPECT_TRUE(error.endsWith("text\n\033[0m")) << error.toStdString();
    EXPECT_TRUE(lineFor(2).startsWith("\033[33m"));
    EXPECT_FALSE(lineFor(4).contains('\033'));

    // A profile for the flag in one context wins there over one for any context.
    m_logger->setColors(LGColor { 0, 0, 1 }, std::nullopt, 4);
    // One call covers both flags, 4 and 8, but only in context 7. Flag 4 in context 0 therefore
    // stays blue.
    m_logger->setColors(LGColor { 0, 1, 0 }, std::nullopt, 4 | 8, 7);
    EXPECT_TRUE(lineFor(4, 0).startsWith("\033[34m"));
    EXPECT_TRUE(lineFor(4, 7).startsWith("\033[1;32m"));
    EXPECT_TRUE(lineFor(8, 7).startsWith("\033[1;32m"));
    // A tagged message takes its tag's colours.
    m_logger->setColorsForTag(LGColor { 1, 0, 1 }, std::nullopt, QStringLiteral("copy"));
    EXPECT_TRUE(lineFor(1, 0, QStringLiteral("copy")).startsWith("\033[1;35m"));

    // Clearing what was set for any context clears it.
    m_logger->clearColorsForFlag(4);
    EXPECT_FALSE(lineFor(4, 0).contains('\033'));
    m_logger->clearColorsForTag(QStringLiteral("copy"));
    // Without its tag profile the message falls back to that of its flag, the red for errors.
    EXPECT_TRUE(lineFor(1, 0, QStringLiteral("copy")).startsWith("\033[31m"));
    // This removes the built-in error and warning colours too: the line is plain although colours
    // are still switched on.
    m_logger->clearAllColors();
    EXPECT_FALSE(lineFor(1).contains('\033'));
    m_logger->setColorsEnabled(false);
}

} // namespace
} // namespace qy
