#include "model/search_condition.h"

namespace qy {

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
    std::lock_guard lock(m_mutex);
    m_text = text.isNull() ? QStringLiteral("") : text;
    m_foldedText = std::move(folded);
}

bool SearchCondition::matches(const QString& field) const
{
    if (field.isNull())
        return false;
    QString needle;
    {
        std::lock_guard lock(m_mutex);
        needle = m_foldedText;
    }
    if (needle.isEmpty())
        return false;
    return foldForSearch(field).contains(needle);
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
