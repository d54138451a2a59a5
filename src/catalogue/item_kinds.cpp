/*
 * Tells the kinds of RootItem apart by runtime type and reads their common facts without needing
 * virtual methods for them on RootItem. The exact tests compare typeid and accept one class only,
 * while the others use dynamic_cast and accept derived classes as well. The readers try one cast
 * after another and answer from the first that fits, or with an empty value when none does.
 */
#include "catalogue/item_kinds.h"

#include "model/cache_instance.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/placeholder_instance.h"

#include <typeinfo>

namespace qy::ItemKinds {

bool isExactLibrary(const RootItem& item)
{
    // typeid of a reference to a polymorphic class looks at the object itself, so an object of a
    // class derived from LibraryInstance gives false here.
    return typeid(item) == typeid(LibraryInstance);
}

bool isCache(const RootItem& item)
{
    return dynamic_cast<const CacheInstance*>(&item) != nullptr;
}

bool isExactCache(const RootItem& item)
{
    return typeid(item) == typeid(CacheInstance);
}

bool isPlaceholder(const RootItem& item)
{
    return dynamic_cast<const PlaceholderInstance*>(&item) != nullptr;
}

bool isExactPlaceholderCache(const RootItem& item)
{
    return typeid(item) == typeid(PlaceholderCacheInstance);
}

bool isExactMediaFolder(const RootItem& item)
{
    return typeid(item) == typeid(MediaFolderInstance);
}

bool isExactExternalMediaGroup(const RootItem& item)
{
    return typeid(item) == typeid(ExternalMediaGroupInstance);
}

std::shared_ptr<LibraryInstance> libraryOf(const RootItem& item)
{
    // Casting pointers gives null on a mismatch, where casting references would throw, so each
    // kind can be tried in turn.
    if (const auto* cache = dynamic_cast<const CacheInstance*>(&item))
        return cache->library();
    if (const auto* placeholder = dynamic_cast<const PlaceholderInstance*>(&item))
        return placeholder->library();
    if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item))
        return folder->library();
    if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item))
        return group->library();
    return nullptr;
}

QString displayName(const RootItem& item)
{
    if (const auto* library = dynamic_cast<const LibraryInstance*>(&item))
        return library->displayName();
    if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item))
        return folder->displayName();
    if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item))
        return group->displayName();
    if (const auto* placeholder = dynamic_cast<const PlaceholderInstance*>(&item))
        return placeholder->displayName();
    return {};
}

QDateTime lastModified(const RootItem& item)
{
    // An item that fits neither cast gets a null QDateTime, so callers must be ready for an
    // invalid date.
    if (const auto* library = dynamic_cast<const LibraryInstance*>(&item))
        return library->lastModified();
    if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item))
        return folder->lastModified();
    return {};
}

uint64_t totalSize(const RootItem& item)
{
    if (const auto* library = dynamic_cast<const LibraryInstance*>(&item))
        return library->totalSize();
    if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item))
        return folder->totalSize();
    if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item))
        return group->totalSize();
    // A 0 from here looks the same as a measured size of 0.
    return 0;
}

} // namespace qy::ItemKinds
