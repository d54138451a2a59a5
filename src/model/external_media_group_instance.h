#pragma once

#include "model/bargraph_data_source.h"
#include "model/media_link_info.h"
#include "model/root_item.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class ExternalFileReference;
class LibraryInstance;

// One outline row gathering the original media files that a library keeps
// outside its bundle on one volume (one group for the files present, one for
// the missing ones). The volume makes and fills it from the shared physical
// files; it is not archived. It has nothing to clean: its bar graph shows
// the total size only.
class ExternalMediaGroupInstance : public RootItem, public BargraphDataSource {
public:
    ExternalMediaGroupInstance() = default;

    void addFileReference(const std::shared_ptr<ExternalFileReference>& reference);
    // Replaces the references at once with ones already distinct: adding a
    // volume's tens of thousands one by one would compare each with all before it.
    void setFileReferences(std::vector<std::shared_ptr<ExternalFileReference>> references);
    std::vector<std::shared_ptr<ExternalFileReference>> fileReferences() const;
    // Counts the references for the row.
    void updateUI();
    int64_t numFiles() const { return m_numFiles; }
    uint64_t totalSize() const { return m_totalSize; }
    void setTotalSize(uint64_t size) { m_totalSize = size; }
    std::shared_ptr<LibraryInstance> library() const;
    void setLibrary(const std::shared_ptr<LibraryInstance>& library);
    // The group is shown under its library, which passes the outline's filters.
    bool isLinkedToFilteredLibrary() const { return m_linkedToFilteredLibrary; }
    void setLinkedToFilteredLibrary(bool linked) { m_linkedToFilteredLibrary = linked; }
    bool searchMatchesMediaName() const { return m_searchMatchesMediaName; }

    QString icon() const;
    QString displayName() const;
    InfoText infoString() const;
    QString description() const;
    bool hasExports() const { return false; }

    // RootItem.
    uint64_t gain() const override;
    uint64_t totalSizeForSort() const override;
    void reactToOnlineStatus() override;
    void updateRow(RowView& row) override;
    bool updateSearchCondition(const SearchCondition& condition) override;

    // BargraphDataSource.
    uint64_t barGraphTotalSize() const override;
    double barGraphKeptPercent(GeneratedMediaKind kind) const override;
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ExternalFileReference>> m_fileReferences;
    std::weak_ptr<LibraryInstance> m_library;
    std::atomic<int64_t> m_numFiles = 0;
    std::atomic<uint64_t> m_totalSize = 0;
    std::atomic<bool> m_linkedToFilteredLibrary = false;
    std::atomic<bool> m_searchMatchesMediaName = false;
};

} // namespace qy
