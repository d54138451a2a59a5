#pragma once

#include "cleaning/clean_target.h"
#include "cleaning/external_media_cleaner.h"

#include <functional>
#include <vector>

namespace qy {

// A media folder, or one event's share of it, as a clean target: the
// ticked proxy and optimized files that lie in the external media folder.
// The main window fills it from the media folder item.
class ExternalMediaCleanTarget : public CleanTarget {
public:
    struct File {
        ExternalMediaFile file;
        const void* identity = nullptr; // the shared physical file: counted once
        uint64_t size = 0;
    };
    struct Description {
        Kind kind = Kind::MediaFolder;
        QString displayName;
        QString mediaFolderPath;
        QString volumeDisplayName;
        bool online = true;
        bool proxyChosen = false;
        bool optimizedChosen = false;
        std::vector<File> files; // proxy and optimized files of the ticked kinds
        // Clears the choices and measures again once cleaned.
        std::function<void()> afterClean;
    };

    explicit ExternalMediaCleanTarget(Description description) : m_description(std::move(description)) { }

    Kind kind() const override { return m_description.kind; }
    QString displayName() const override { return m_description.displayName; }
    bool canDoClean() const override;
    void addToTallies(CleaningTallies& tallies) const override;
    DisposalReport clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop) override;

private:
    Description m_description;
};

} // namespace qy
