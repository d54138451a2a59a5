#pragma once

namespace qy {

// Connects the parts of the library model once, before any catalogue is
// loaded: the archive classes of every model item, the media folder factory
// of libraries and the event scanner as the way references ask for rescans.
// Later calls do nothing; thread-safe.
void installLibraryModel();

} // namespace qy
