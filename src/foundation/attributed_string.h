#pragma once

#include <QList>
#include <QString>
#include <QTextCharFormat>

class QTextDocument;

namespace qy {

// Text with character formats (bold, italic, underline, text and background colour, font...)
// over runs of it, for labels, rows and panels. Adjacent runs with equal formats are merged.
class AttributedString {
public:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        QTextCharFormat format;
    };

    AttributedString() = default;
    explicit AttributedString(const QString& text, const QTextCharFormat& format = {});

    const QString& text() const { return m_text; }
    qsizetype length() const { return m_text.size(); }
    bool isEmpty() const { return m_text.isEmpty(); }
    QList<Run> runs() const;
    QTextCharFormat formatAt(qsizetype position) const;

    void append(const QString& text, const QTextCharFormat& format = {});
    void append(const AttributedString& other);
    AttributedString mid(qsizetype position, qsizetype length) const;
    void replace(qsizetype position, qsizetype length, const AttributedString& with);
    // Lays `format` over the formats already there; its properties win.
    void mergeFormat(qsizetype position, qsizetype length, const QTextCharFormat& format);
    void mergeFormat(const QTextCharFormat& format) { mergeFormat(0, length(), format); }

    // Replaces the content of `document` with this text.
    void renderInto(QTextDocument& document) const;
    // Rich text for a QLabel or a tool tip.
    QString toHtml() const;

    bool operator==(const AttributedString& other) const;

private:
    struct Span {
        qsizetype length;
        QTextCharFormat format;
    };
    // Index of the span that starts at `position`, splitting one when needed.
    qsizetype splitAt(qsizetype position);
    void normalise();

    QString m_text;
    QList<Span> m_spans;
};

} // namespace qy
