#pragma once

#include <QString>

#include <cstdint>

namespace qy {

// A byte count as file sizes are shown: decimal units ("Zero KB",
// "999 bytes", "12 KB", "1.5 MB", "2.25 GB").
QString formatFileByteCount(uint64_t bytes);

// The gain column: the potential gain alone while the choices free nothing,
// else "<gain> / <potential gain>".
QString formatGain(uint64_t gain, uint64_t potentialGain);

} // namespace qy
