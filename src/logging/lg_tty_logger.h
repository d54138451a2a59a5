#pragma once

#include "logging/lg_abstract_logger.h"
#include "logging/lg_tty_colors.h"

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace qy {

// Writes each message as one line to the console (standard error):
// "2024-03-05 14:07:09:042 quillory[512:1a03] text". A message that a
// formatter has rewritten is written as the formatter's text alone.
//
// Colours, off until switched on: a message's line is framed by the escape
// codes of its tag's profile, else of the profile for its flag and context,
// else of one for its flag and any context. The codes follow the console's
// colour mode (LGConsoleColorMode); without one they are empty. Colour
// changes are ordered with the messages already logged.
class LGTTYLogger : public LGAbstractLogger {
public:
    // The console logger of the process, writing to standard error.
    static const std::shared_ptr<LGTTYLogger>& sharedInstance();

    // A console logger writing to another descriptor (the descriptor stays
    // the caller's).
    explicit LGTTYLogger(int fd = STDERR_FILENO, LGConsoleColorMode mode = LGConsoleColorMode::current());

    void logMessage(const LGLogMessage& message) override;

    bool colorsEnabled();
    // Switching colours on while no flag has a colour gives errors a red and
    // warnings an orange foreground.
    void setColorsEnabled(bool enabled);
    // A colour (either may be none) for the messages whose flag shares a bit
    // with flagMask, in the given context or any; replaces the profile of the
    // same mask and context.
    void setColors(std::optional<LGColor> foreground, std::optional<LGColor> background, int flagMask,
                   int context = LGTTYLoggerColorProfile::AnyContext);
    void setColorsForTag(std::optional<LGColor> foreground, std::optional<LGColor> background, const QVariant& tag);
    void clearColorsForFlag(int flagMask, int context = LGTTYLoggerColorProfile::AnyContext);
    void clearColorsForTag(const QVariant& tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();

    // Writes text as a full console line with one vector write.
    static void writeConsoleLine(int fd, const LGLogMessage& message, const QByteArray& text);

private:
    void loadDefaultColorProfiles();
    const LGTTYLoggerColorProfile* profileFor(const LGLogMessage& message) const;
    static void writeLine(int fd, const LGLogMessage& message, const QByteArray& text,
                          const LGTTYLoggerColorProfile* colors);

    int m_fd;
    const LGConsoleColorMode m_mode;
    // Read and changed on the logger's queue only.
    bool m_colorsEnabled = false;
    std::vector<LGTTYLoggerColorProfile> m_flagProfiles;
    std::vector<std::pair<QVariant, LGTTYLoggerColorProfile>> m_tagProfiles;
};

} // namespace qy
