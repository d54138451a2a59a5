#pragma once

#include "platform/file_identity.h"
#include "platform/result.h"

#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

namespace qy {

// An open folder that a clean may work in. It is reached from the item's own
// folder one component at a time without following a symbolic link and
// without leaving the item's mount, and it stays open, so what is removed
// below it is what was checked, even if a parent is renamed meanwhile.
class ContainedFolder {
public:
    struct Entry {
        QString name;
        bool isFolder = false;
        bool isLink = false;
        platform::FileIdentity identity; // as examined
        bool isHidden() const { return name.startsWith(QLatin1Char('.')); }
    };

    // The item's own folder. The folder itself must not be a symbolic link
    // (its parents may be).
    static Result<std::shared_ptr<ContainedFolder>> openRoot(const QString& path);

    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;
    ~ContainedFolder();

    // The folder at relativePath below this one, or null when nothing is
    // there. A component that is a link, not a folder, or on another mount
    // is an error.
    Result<std::shared_ptr<ContainedFolder>> subfolder(const QString& relativePath) const;
    // The entries of this folder, each examined without following links.
    // Entries that vanish while listed are left out.
    Result<std::vector<Entry>> entries() const;
    // Examines one entry; false when it is absent.
    bool entry(const QString& name, Entry& out) const;

    QString path() const { return m_path; }
    QString filePath(const QString& name) const;
    int fd() const { return m_fd; }
    dev_t device() const { return m_device; }
    // The entry's path as it was reached: the item's folder with the links
    // above it resolved when it was opened, then the components walked down.
    QString checkedPath(const QString& name) const { return m_checkedPath + QLatin1Char('/') + name; }

private:
    bool examine(const char* name, Entry& out) const;

    ContainedFolder(int fd, QString path, QString checkedPath, dev_t device)
        : m_fd(fd), m_path(std::move(path)), m_checkedPath(std::move(checkedPath)), m_device(device)
    {
    }
    int m_fd;
    QString m_path;
    QString m_checkedPath;
    dev_t m_device;
};

} // namespace qy
