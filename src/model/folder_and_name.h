#pragma once

#include <QString>

namespace qy::platform {
class KeyedArchiver;
}

namespace qy {

// A path kept as its folder (up to and with its last "/") and the name after
// it, so that the paths of one folder share the folder's text.
class FolderAndName {
public:
    FolderAndName() = default;
    explicit FolderAndName(const QString& path);

    QString path() const { return m_folder.isNull() ? m_name : m_folder + m_name; }
    // The same path spelt in an archive's own memory (see
    // KeyedArchiver::text()), for that archive only.
    QString pathIn(platform::KeyedArchiver& archiver) const;
    const QString& folder() const { return m_folder; }
    const QString& name() const { return m_name; }
    // Whether it names this path, without building it.
    bool names(const QString& path) const;
    // Takes the text of an equal folder from elsewhere.
    void shareFolder(const QString& folder) { m_folder = folder; }

    bool operator==(const FolderAndName& other) const = default;

private:
    QString m_folder;
    QString m_name;
};

} // namespace qy
