#pragma once

#include <QString>
#include <QUuid>

namespace qy {

// An identifier as the catalogue stores it: in 16 bytes where its text is of
// the form createUUID() gives (upper-case, without braces), else as the text
// itself, so that the text read is the text written back.
class CompactUuid {
public:
    CompactUuid() = default;
    explicit CompactUuid(const QString& text);
    // A new identifier.
    static CompactUuid created();

    QString text() const;

    bool operator==(const CompactUuid& other) const = default;

private:
    QUuid m_uuid;
    QString m_text; // only for a text of another form
    bool m_compact = false;
};

} // namespace qy
