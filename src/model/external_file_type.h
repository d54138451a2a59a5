#pragma once

namespace qy {

// The kind of a media file that an event uses outside its folder. The codes
// are stored in catalogues and passed between the factories.
enum class ExternalFileType : int { Original = 0, HQ = 1, Proxy = 2 };

} // namespace qy
