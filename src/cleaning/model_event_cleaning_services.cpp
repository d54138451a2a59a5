/*
 * Turns what an event's external media know into the plain values a cleaner works on, without
 * changing the event, and has the event scanned again after a clean.
 */
#include "cleaning/model_event_cleaning_services.h"

#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/external_file_reference.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"

namespace qy {

HQMediaRecords ModelEventCleaningServices::hqMediaWithoutInternalOriginal(const EventInstance& event) const
{
    HQMediaRecords records;
    // A record that doesn't say whether the file is internal counts as not internal, and an
    // unknown size becomes 0.
    for (const auto& [key, record] : event.externalMedia().hqMediaWithoutInternalOriginal())
        records.insert(key,
            HQMediaRecord { record.hqIsInternal().value_or(false), record.originalStateText(), record.size().value_or(0) });
    return records;
}

std::vector<OriginalReference> ModelEventCleaningServices::externalOriginalReferences(
    const EventInstance& event) const
{
    std::vector<OriginalReference> originals;
    // Each reference gives one entry, even when the chain from file to group to volume breaks off:
    // without a file the path is empty, and without a volume the original counts as offline.
    for (const auto& reference : event.externalMedia().references(ExternalFileType::Original)) {
        const auto file = reference->physicalFile();
        const auto group = file ? file->physicalGroup() : nullptr;
        const auto volume = group ? group->volume() : nullptr;
        originals.push_back(OriginalReference {
            reference->internalLeafName(), volume && volume->online(), file ? file->fullPath() : QString() });
    }
    return originals;
}

void ModelEventCleaningServices::rescanEvent(const std::shared_ptr<EventInstance>& event)
{
    EventScanner::scanEventAfter(event, 0, true);
}

} // namespace qy
