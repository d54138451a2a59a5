#pragma once

#include "model/root_item.h"

#include <QString>

#include <memory>
#include <mutex>

namespace qy {

class LibraryInstance;

// An informational row of the outline: an icon, a name and one line of text,
// with no place on disk, no size and nothing to clean. It always counts as
// offline. Not archived: the volume makes its placeholders anew.
class PlaceholderInstance : public RootItem {
public:
    PlaceholderInstance() = default;

    QString displayName() const;
    void setDisplayName(const QString& name);
    QString icon() const;
    void setIcon(const QString& imageName);
    QString infoString() const;
    void setInfoString(const QString& info);
    std::shared_ptr<LibraryInstance> library() const;
    void setLibrary(const std::shared_ptr<LibraryInstance>& library);

    bool nameIsEditable() const { return false; }
    uint64_t totalSize() const { return 0; }

    // RootItem.
    bool isLeaf() const override;
    bool onlineState() const override;
    bool offlineState() const override;
    bool missingState() const override;
    bool normalState() const override;
    uint64_t gain() const override;
    uint64_t potentialGain() const override;
    uint64_t totalSizeForSort() const override;
    uint64_t potentialGainForSort() const override;
    QString fullPath() const override;
    void updateRow(RowView& row) override;

private:
    mutable std::mutex m_mutex;
    QString m_displayName;
    QString m_icon;
    QString m_infoString;
    std::weak_ptr<LibraryInstance> m_library;
};

// The placeholder of a library's external cache bundle that cannot be found.
class PlaceholderCacheInstance : public PlaceholderInstance {
public:
    // "<library> Cache", "Unknown location", shown.
    static std::shared_ptr<PlaceholderCacheInstance> create(const std::shared_ptr<LibraryInstance>& library);
};

} // namespace qy
