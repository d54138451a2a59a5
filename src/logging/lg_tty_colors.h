#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace qy {

// A colour of the console logger: red, green and blue from 0 to 1.
struct LGColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const LGColor&) const = default;
};

// How the console shows colours, chosen once from the environment: ANSI
// escapes when "LGConsoleColors" is "YES" or "TERM" holds "color" (the 240
// colours of the 256-colour palette when "TERM" also holds "256", else the 16
// colours), else none.
class LGConsoleColorMode {
public:
    enum Kind { None, Terminal };

    static LGConsoleColorMode fromEnvironment(const QByteArray& lgConsoleColors, const QByteArray& term);
    // The mode of this process's environment.
    static const LGConsoleColorMode& current();

    Kind kind() const { return m_kind; }
    // The terminal's colours and their escape codes ("31m", "38;5;196m"),
    // index by index; empty outside terminal mode.
    const std::vector<LGColor>& referenceColors() const { return m_colors; }
    const std::vector<QByteArray>& foregroundCodes() const { return m_foreground; }
    const std::vector<QByteArray>& backgroundCodes() const { return m_background; }
    // The index of the reference colour nearest to color (the lower index on
    // a tie); 0 without reference colours.
    size_t codeIndexForColor(const LGColor& color) const;

private:
    Kind m_kind = None;
    std::vector<LGColor> m_colors;
    std::vector<QByteArray> m_foreground;
    std::vector<QByteArray> m_background;
};

// One colour choice of the console logger: the escape codes written before
// and after the lines of the messages it applies to.
class LGTTYLoggerColorProfile {
public:
    // Any context.
    static constexpr int AnyContext = 2147483647;

    LGTTYLoggerColorProfile(const std::optional<LGColor>& foreground,
        const std::optional<LGColor>& background, int mask, int context, const LGConsoleColorMode& mode);

    int mask() const { return m_mask; }
    int context() const { return m_context; }
    const QByteArray& foregroundCode() const { return m_fgCode; }
    const QByteArray& backgroundCode() const { return m_bgCode; }
    const QByteArray& resetCode() const { return m_resetCode; }
    QString description() const;

private:
    int m_mask;
    int m_context;
    unsigned m_fg[3] = {};
    unsigned m_bg[3] = {};
    QByteArray m_fgCodeRaw;
    QByteArray m_bgCodeRaw;
    QByteArray m_fgCode;
    QByteArray m_bgCode;
    QByteArray m_resetCode;
};

} // namespace qy
