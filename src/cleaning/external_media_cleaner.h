#pragma once

#include "cleaning/hq_media_rule.h"
#include "cleaning/media_disposal.h"

#include <QString>

#include <vector>

namespace qy {

// One proxy or optimized file of an external media folder that an event uses.
struct ExternalMediaFile {
    QString pathFromMediaFolder;
    bool isOptimized = false;
    // For an optimized file: its originals' status over every event that
    // uses it (missing wins over offline).
    OriginalStatus originalStatus = OriginalStatus::Available;
};

struct ExternalCleanRequest {
    QString mediaFolderPath;
    std::vector<ExternalMediaFile> files;
    bool evenIfOriginalIsOffline = false;
};

// Removes proxy and optimized files of one external media folder. Only
// plain files go, found below the folder without following a link or
// leaving its mount; an optimized file whose original is missing always
// stays, one whose original is offline only goes when allowed.
class ExternalMediaCleaner {
public:
    static void clean(const ExternalCleanRequest& request, MediaDisposal& disposal);
};

} // namespace qy
