#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace qy {

// One log file on disk: its dates and size (read once, then cached) and the
// archived mark, kept as the extended attribute "user.quillory.log.archived"
// or, on file systems without user attributes, as a hidden side file next to
// it.
class LGLogFileInfo {
public:
    static constexpr const char* ArchivedAttributeName = "user.quillory.log.archived";

    explicit LGLogFileInfo(QString filePath);

    const QString& filePath() const { return m_filePath; }
    QString fileName() const;
    bool exists() const;
    QDateTime creationDate() const;
    QDateTime modificationDate() const;
    std::uint64_t fileSize() const;
    // Seconds since the file was created.
    double age() const;
    QString description() const;

    bool isArchived() const;
    void setIsArchived(bool archived);

    // Forgets the cached dates and size.
    void reset();
    // Moves the file to another name in its folder, replacing a file of that
    // name in one step. On failure the file and the info keep the old path.
    bool renameFile(const QString& newName);

    bool hasExtendedAttributeWithName(const QString& name) const;
    void addExtendedAttributeWithName(const QString& name);
    void removeExtendedAttributeWithName(const QString& name);

    // Where an attribute is kept on a file system without user attributes.
    static QString sideFilePath(const QString& filePath, const QString& attributeName);

    bool operator==(const LGLogFileInfo& other) const { return m_filePath == other.m_filePath; }
    // Newer first: whether a was created after b.
    static bool reverseCompareByCreationDate(const LGLogFileInfo& a, const LGLogFileInfo& b);
    static bool reverseCompareByModificationDate(const LGLogFileInfo& a, const LGLogFileInfo& b);

private:
    struct Attributes {
        QDateTime creation;
        QDateTime modification;
        std::uint64_t size = 0;
    };
    const std::optional<Attributes>& attributes() const;

    QString m_filePath;
    mutable std::optional<Attributes> m_attributes;
};

} // namespace qy
