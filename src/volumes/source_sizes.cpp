/*
 * Measures a source's media in one pass over its items and derives the two gains from the result.
 * Libraries contribute fractions of a total they already know, while media folders are added up
 * file by file. A single set of seen files spans the whole pass, so the order of items and kinds
 * decides where a shared file counts.
 */
#include "volumes/source_sizes.h"

#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_external_file.h"

#include <cmath>
#include <unordered_set>

namespace qy {

namespace {

using SeenFiles = std::unordered_set<const PhysicalExternalFile*>;

// The files of the references not counted yet in this pass.
uint64_t unseenSize(const std::vector<std::shared_ptr<ExternalFileReference>>& references, SeenFiles& seen)
{
    uint64_t sum = 0;
    for (const auto& reference : references) {
        const auto file = reference ? reference->physicalFile() : nullptr;
        // Keyed by the file object's address: a second reference to the same object adds 0, and a
        // reference without a physical file is skipped.
        if (file && seen.insert(file.get()).second)
            sum += file->fileSize();
    }
    return sum;
}

uint64_t share(double fraction, uint64_t total)
{
    // The fraction runs from 0 to 1, so 0.25 of 1000 gives 250. Each share is rounded on its own:
    // two halves of 3 bytes give 2 and 2.
    return uint64_t(std::llround(fraction * double(total)));
}

} // namespace

uint64_t SourceSizes::gain() const
{
    uint64_t sum = 0;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        sum += deleted[kind];
    return sum;
}

uint64_t SourceSizes::potentialGain() const
{
    // Originals are in neither kept nor deleted, so they never count here.
    uint64_t sum = gain();
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        sum += kept[kind];
    return sum;
}

SourceSizes SourceSizes::measure(const std::vector<std::shared_ptr<RootItem>>& items)
{
    SourceSizes sizes;
    SeenFiles seen;
    for (const auto& item : items) {
        // A null item fails both casts and adds nothing.
        if (const auto* library = dynamic_cast<const LibraryInstance*>(item.get())) {
            const uint64_t total = library->barGraphTotalSize();
            sizes.total += total;
            for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
                sizes.kept[kind] += share(library->barGraphKeptPercent(kind), total);
                sizes.deleted[kind] += share(library->barGraphDeletedPercent(kind), total);
            }
        } else if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(item.get())) {
            for (const auto& child : folder->mediaFolderEvents()) {
                // A file referenced as both HQ and Proxy counts as HQ, because this call marks it
                // seen first.
                const uint64_t hq = unseenSize(child->references(ExternalFileType::HQ), seen);
                const uint64_t proxy = unseenSize(child->references(ExternalFileType::Proxy), seen);
                const uint64_t originals = unseenSize(child->references(ExternalFileType::Original), seen);
                const auto place = [&](GeneratedMediaKind kind) -> uint64_t& {
                    return isChosen(child->shouldDelete(kind)) ? sizes.deleted[kind] : sizes.kept[kind];
                };
                place(GeneratedMediaKind::HQ) += hq;
                place(GeneratedMediaKind::Proxy) += proxy;
                sizes.total += hq + proxy + originals;
            }
        }
    }
    return sizes;
}

} // namespace qy
