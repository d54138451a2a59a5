#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace qy::platform {
class KeyedArchiver;
}

namespace qy {

// An identifier as the catalogue stores it: in 16 bytes where its text is of
// the form createUUID() gives (upper-case, without braces), else as the text
// itself, so that the text read is the text written back.
class CompactUuid {
public:
    CompactUuid() = default;
    explicit CompactUuid(const QString& text);
    CompactUuid(const CompactUuid& other);
    CompactUuid& operator=(const CompactUuid& other);
    CompactUuid(CompactUuid&&) noexcept = default;
    CompactUuid& operator=(CompactUuid&&) noexcept = default;
    // A new identifier.
    static CompactUuid created();

    QString text() const;
    // The same text spelt in an archive's own memory (see
    // KeyedArchiver::text()), for that archive only.
    QString textIn(platform::KeyedArchiver& archiver) const;

    bool operator==(const CompactUuid& other) const;
    // In the order of the texts.
    bool operator<(const CompactUuid& other) const;

private:
    QUuid m_uuid; // null unless the text is of that form
    std::unique_ptr<QString> m_text; // only for a text of another form (an empty text among them)
};

} // namespace qy
