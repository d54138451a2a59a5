/*
 * Keeps the characters in one string and their formats in a parallel list of spans that store
 * lengths alone, so a span starts at the sum of the lengths before it. Replacing or restyling a
 * range clamps it, splits spans at both ends, works on whole spans and then normalises. Between
 * calls the lengths add up to the text's length, and neighbouring spans differ in format.
 */
#include "foundation/attributed_string.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace qy {

AttributedString::AttributedString(const QString& text, const QTextCharFormat& format)
{
    append(text, format);
}

QList<AttributedString::Run> AttributedString::runs() const
{
    QList<Run> out;
    qsizetype start = 0;
    for (const Span& s : m_spans) {
        out.append(Run { start, s.length, s.format });
        start += s.length;
    }
    return out;
}

QTextCharFormat AttributedString::formatAt(qsizetype position) const
{
    for (const Span& s : m_spans) {
        // A boundary belongs to the span after it: with lengths 3 and 4, position 3 becomes 0 in
        // the second. Past the end the default format is returned.
        if (position < s.length)
            return s.format;
        position -= s.length;
    }
    return {};
}

void AttributedString::append(const QString& text, const QTextCharFormat& format)
{
    if (text.isEmpty())
        return;
    m_text += text;
    m_spans.append(Span { text.size(), format });
    normalise();
}

void AttributedString::append(const AttributedString& other)
{
    m_text += other.m_text;
    m_spans += other.m_spans;
    normalise();
}

AttributedString AttributedString::mid(qsizetype position, qsizetype length) const
{
    AttributedString copy = *this;
    // A range that overhangs the text is shortened: of ten characters, mid(8, 5) gives the last
    // two and mid(-2, 5) the first three.
    const qsizetype end = std::clamp<qsizetype>(position + length, 0, this->length());
    position = std::clamp<qsizetype>(position, 0, end);
    // The tail goes first because that leaves position valid; removing the head first would shift
    // end.
    copy.m_spans = copy.m_spans.mid(0, copy.splitAt(end));
    copy.m_spans.remove(0, copy.splitAt(position));
    copy.m_text = m_text.mid(position, end - position);
    return copy;
}

void AttributedString::replace(qsizetype position, qsizetype length, const AttributedString& with)
{
    const qsizetype end = std::clamp<qsizetype>(position + length, 0, this->length());
    position = std::clamp<qsizetype>(position, 0, end);
    // The split at position must come first: done second, it could insert a span and leave last
    // one too small.
    const qsizetype first = splitAt(position);
    const qsizetype last = splitAt(end);
    m_spans = m_spans.mid(0, first) + with.m_spans + m_spans.mid(last);
    m_text.replace(position, end - position, with.m_text);
    normalise();
}

void AttributedString::mergeFormat(qsizetype position, qsizetype length, const QTextCharFormat& format)
{
    const qsizetype end = std::clamp<qsizetype>(position + length, 0, this->length());
    position = std::clamp<qsizetype>(position, 0, end);
    const qsizetype first = splitAt(position);
    const qsizetype last = splitAt(end);
    for (qsizetype i = first; i < last; ++i)
        m_spans[i].format.merge(format);
    normalise();
}

void AttributedString::renderInto(QTextDocument& document) const
{
    document.clear();
    QTextCursor cursor(&document);
    for (const Run& run : runs())
        cursor.insertText(m_text.mid(run.start, run.length), run.format);
}

QString AttributedString::toHtml() const
{
    QTextDocument document;
    renderInto(document);
    return document.toHtml();
}

bool AttributedString::operator==(const AttributedString& other) const
{
    // Comparing span by span is enough because normalising leaves one possible span list for the
    // same styled text.
    if (m_text != other.m_text || m_spans.size() != other.m_spans.size())
        return false;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].length != other.m_spans[i].length || m_spans[i].format != other.m_spans[i].format)
            return false;
    }
    return true;
}

qsizetype AttributedString::splitAt(qsizetype position)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (start == position)
            return i;
        const qsizetype length = m_spans[i].length;
        if (position < start + length) {
            // With lengths 3 and 4 and position 5, the second span is cut to 2, a new one of 2
            // follows it, and index 2 is returned. The position must not be negative, which the
            // callers' clamping ensures.
            m_spans[i].length = position - start;
            m_spans.insert(i + 1, Span { start + length - position, m_spans[i].format });
            return i + 1;
        }
        start += length;
    }
    return m_spans.size();
}

void AttributedString::normalise()
{
    QList<Span> merged;
    for (const Span& s : std::as_const(m_spans)) {
        if (s.length == 0)
            continue;
        if (!merged.isEmpty() && merged.last().format == s.format)
            merged.last().length += s.length;
        else
            merged.append(s);
    }
    m_spans = std::move(merged);
}

} // namespace qy
