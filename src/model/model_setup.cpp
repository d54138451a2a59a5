/*
 * Runs the registrations of the model under a single once flag. The first caller does the work,
 * and callers arriving meanwhile wait until it has finished.
 */
#include "model/model_setup.h"

#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_group.h"
#include "model/project_instance.h"
#include "model/volume_physical_media.h"

#include <mutex>

namespace qy {

void installLibraryModel()
{
    static std::once_flag once;
    // Should a registration throw, call_once leaves the flag unset and passes the exception on, so
    // the next call runs the list again from its first entry.
    std::call_once(once, [] {
        LibraryInstance::registerArchiveClass();
        CacheInstance::registerArchiveClass();
        EventInstance::registerArchiveClass();
        ProjectInstance::registerArchiveClass();
        ExternalFileReference::registerArchiveClass();
        PhysicalGroup::registerArchiveClass();
        VolumePhysicalMedia::registerArchiveClasses();
        MediaFolderInstance::registerArchiveClass();
        MediaFolderEventInstance::registerArchiveClass();
        MediaFolderInstance::installLibraryFactory();
        EventScanner::install();
    });
}

} // namespace qy
