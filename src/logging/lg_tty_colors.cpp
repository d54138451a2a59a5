/*
 * Turns colours into the escape codes a terminal understands. fromEnvironment fills three parallel
 * tables (reference colours, foreground codes, background codes), in which one index means the
 * same colour. A profile's constructor looks up the nearest reference colour through
 * codeIndexForColor and stores the finished codes, so writing a message needs no colour search.
 * Outside terminal mode the tables stay empty, and so do the codes.
 */
#include "logging/lg_tty_colors.h"

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

// The usual terminal palette: the eight colours, then their bright forms.
const int kAnsi16[16][3] = {
    { 0, 0, 0 },
    { 205, 0, 0 },
    { 0, 205, 0 },
    { 205, 205, 0 },
    { 0, 0, 238 },
    { 205, 0, 205 },
    { 0, 205, 205 },
    { 229, 229, 229 },
    { 127, 127, 127 },
    { 255, 0, 0 },
    { 0, 255, 0 },
    { 255, 255, 0 },
    { 92, 92, 255 },
    { 255, 0, 255 },
    { 0, 255, 255 },
    { 255, 255, 255 },
};

LGColor fromBytes(int r, int g, int b)
{
    return { r / 255.0, g / 255.0, b / 255.0 };
}

// Palette index 16 to 255: a 6x6x6 colour cube, then 24 greys.
LGColor palette256(int index)
{
    // Index 196 gives i = 180, so the levels are 5, 0 and 0: pure red (255, 0, 0). The greys run
    // from 8 at index 232 to 238 at index 255.
    if (index < 232) {
        static const int levels[6] = { 0, 95, 135, 175, 215, 255 };
        const int i = index - 16;
        return fromBytes(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    }
    const int grey = 8 + 10 * (index - 232);
    return fromBytes(grey, grey, grey);
}

// A component from 0 to 1 times 255, truncated.
unsigned byteOf(double component)
{
    // The clamp must come before the cast, because converting a negative double to unsigned is
    // undefined. 0.839 becomes 213.
    return unsigned(std::clamp(component, 0.0, 1.0) * 255);
}

} // namespace

LGConsoleColorMode LGConsoleColorMode::fromEnvironment(
    const QByteArray& lgConsoleColors, const QByteArray& term)
{
    LGConsoleColorMode mode;
    const QByteArray lowerTerm = term.toLower();
    // Either condition is enough. "YES" must match exactly, while the terminal name is compared in
    // lower case.
    if (lgConsoleColors != "YES" && !lowerTerm.contains("color"))
        return mode;
    mode.m_kind = Terminal;
    if (lowerTerm.contains("256")) {
        // Table position 0 holds palette index 16, so a position and its palette number differ by
        // 16.
        for (int index = 16; index < 256; ++index) {
            mode.m_colors.push_back(palette256(index));
            mode.m_foreground.push_back("38;5;" + QByteArray::number(index) + 'm');
            mode.m_background.push_back("48;5;" + QByteArray::number(index) + 'm');
        }
        return mode;
    }
    for (int index = 0; index < 16; ++index) {
        mode.m_colors.push_back(fromBytes(kAnsi16[index][0], kAnsi16[index][1], kAnsi16[index][2]));
        // Bright colours reuse the digits of the first eight with the bold attribute: index 9
        // gives "1;31m" and "1;41m".
        const QByteArray bold = index < 8 ? QByteArray() : QByteArrayLiteral("1;");
        mode.m_foreground.push_back(bold + QByteArray::number(30 + index % 8) + 'm');
        mode.m_background.push_back(bold + QByteArray::number(40 + index % 8) + 'm');
    }
    return mode;
}

const LGConsoleColorMode& LGConsoleColorMode::current()
{
    static const LGConsoleColorMode mode = fromEnvironment(qgetenv("LGConsoleColors"), qgetenv("TERM"));
    return mode;
}

size_t LGConsoleColorMode::codeIndexForColor(const LGColor& color) const
{
    size_t best = 0;
    // Larger than any distance between colours with components from 0 to 1 (at most about 1.73),
    // so the first entry always replaces it.
    double bestDistance = 100;
    for (size_t i = 0; i < m_colors.size(); ++i) {
        const double dr = color.red - m_colors[i].red;
        const double dg = color.green - m_colors[i].green;
        const double db = color.blue - m_colors[i].blue;
        const double distance = std::sqrt(dr * dr + dg * dg + db * db);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

LGTTYLoggerColorProfile::LGTTYLoggerColorProfile(const std::optional<LGColor>& foreground,
    const std::optional<LGColor>& background, int mask, int context, const LGConsoleColorMode& mode)
    : m_mask(mask)
    , m_context(context)
{
    const QByteArray escape = QByteArrayLiteral("\033[");
    auto code = [&](const LGColor& color, unsigned(&bytes)[3], const std::vector<QByteArray>& table,
                    QByteArray& raw) -> QByteArray {
        bytes[0] = byteOf(color.red);
        bytes[1] = byteOf(color.green);
        bytes[2] = byteOf(color.blue);
        // The bytes are set before this test, so description() shows the colour even without
        // codes. The test also keeps index 0 from being used on an empty table.
        if (table.empty())
            return {};
        raw = table[mode.codeIndexForColor(color)];
        return escape + raw;
    };
    if (foreground)
        m_fgCode = code(*foreground, m_fg, mode.foregroundCodes(), m_fgCodeRaw);
    if (background)
        m_bgCode = code(*background, m_bg, mode.backgroundCodes(), m_bgCodeRaw);
    if (mode.kind() == LGConsoleColorMode::Terminal)
        m_resetCode = escape + "0m";
}

QString LGTTYLoggerColorProfile::description() const
{
    // Each arg call fills the lowest marker left, so the calls must stay in this order. The raw
    // codes lack the escape prefix, so printing them does not recolour the terminal.
    return QStringLiteral(
        "<LGTTYLoggerColorProfile: %1 mask:%2 ctxt:%3 fg:%4,%5,%6 bg:%7,%8,%9 fgCode:%10 bgCode:%11>")
        .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16))
        .arg(m_mask)
        .arg(m_context)
        .arg(m_fg[0])
        .arg(m_fg[1])
        .arg(m_fg[2])
        .arg(m_bg[0])
        .arg(m_bg[1])
        .arg(m_bg[2])
        .arg(QString::fromLatin1(m_fgCodeRaw), QString::fromLatin1(m_bgCodeRaw));
}

} // namespace qy
