#include "model/search_condition.h"

#include <algorithm>

namespace qy {
namespace {

char16_t lowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

enum class AsciiMatch { No, Yes, NotAscii };

// Plain ASCII is its own decomposition and folds by case alone, so for an
// ASCII field the search is a case-insensitive scan with no copy: most names
// take this path, which spares a normalization per field and keystroke.
AsciiMatch asciiContains(QStringView field, QStringView foldedNeedle, bool needleIsAscii)
{
    const qsizetype last = field.size() - foldedNeedle.size();
    bool found = false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        if (c >= 0x80)
            return AsciiMatch::NotAscii;
        if (found || !needleIsAscii || i > last || lowerAscii(c) != foldedNeedle[0].unicode())
            continue;
        qsizetype j = 1;
        while (j < foldedNeedle.size() && field[i + j].unicode() < 0x80
               && lowerAscii(field[i + j].unicode()) == foldedNeedle[j].unicode())
            ++j;
        found = j == foldedNeedle.size();
    }
    return found ? AsciiMatch::Yes : AsciiMatch::No;
}

} // namespace

SearchCondition& SearchCondition::sharedSearchCondition()
{
    static SearchCondition shared;
    return shared;
}

QString SearchCondition::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void SearchCondition::setText(const QString& text)
{
    QString folded = foldForSearch(text);
    const bool ascii = std::all_of(folded.cbegin(), folded.cend(), [](QChar c) { return c.unicode() < 0x80; });
    std::lock_guard lock(m_mutex);
    m_text = text.isNull() ? QStringLiteral("") : text;
    m_foldedText = std::move(folded);
    m_foldedTextIsAscii = ascii;
}

bool SearchCondition::matches(const QString& field) const
{
    if (field.isNull())
        return false;
    // The folded text is written and read on the main thread only (the lock
    // guards the text that other threads read): no lock per field here.
    if (m_foldedText.isEmpty())
        return false;
    switch (asciiContains(field, m_foldedText, m_foldedTextIsAscii)) {
    case AsciiMatch::Yes:
        return true;
    case AsciiMatch::No:
        return false;
    case AsciiMatch::NotAscii:
        break;
    }
    return foldForSearch(field).contains(m_foldedText);
}

QString SearchCondition::foldForSearch(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            break;
        default:
            stripped.append(c);
        }
    }
    return stripped.toCaseFolded();
}

} // namespace qy
