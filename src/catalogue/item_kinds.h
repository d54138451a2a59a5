#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

namespace qy {

class CacheInstance;
class LibraryInstance;
class RootItem;

// The kinds of top-level items the outline tells apart. "Exactly" a library
// means a library that is not a cache; a placeholder cache is a kind of
// placeholder.
namespace ItemKinds {

bool isExactLibrary(const RootItem& item);
bool isCache(const RootItem& item);
bool isExactCache(const RootItem& item);
bool isPlaceholder(const RootItem& item);
bool isExactPlaceholderCache(const RootItem& item);
bool isExactMediaFolder(const RootItem& item);
bool isExactExternalMediaGroup(const RootItem& item);

// The library a cache, placeholder cache, media folder or external-media
// group belongs to; null for other items.
std::shared_ptr<LibraryInstance> libraryOf(const RootItem& item);

// The facts every kind answers in its own way.
QString displayName(const RootItem& item);
QDateTime lastModified(const RootItem& item);
uint64_t totalSize(const RootItem& item);

} // namespace ItemKinds

} // namespace qy
