#include "cleaning/model_event_cleaning_services.h"

#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/external_file_reference.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"

namespace qy {
namespace {

const QString kOriginalState = QStringLiteral("originalState");

} // namespace

HQMediaRecords ModelEventCleaningServices::hqMediaWithoutInternalOriginal(const EventInstance& event) const
{
    HQMediaRecords records;
    const auto stored = event.externalMedia().hqMediaWithoutInternalOriginal();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QVariantMap& record = it.value();
        records.insert(it.key(),
            HQMediaRecord { record.value(EventScanner::HQIsInternalKey).toBool(),
                record.value(kOriginalState).toString(), record.value(EventScanner::SizeKey).toULongLong() });
    }
    return records;
}

std::vector<OriginalReference> ModelEventCleaningServices::externalOriginalReferences(
    const EventInstance& event) const
{
    std::vector<OriginalReference> originals;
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
