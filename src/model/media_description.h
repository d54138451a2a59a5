#pragma once

#include <QString>

namespace qy {

// What libavformat tells of a media file, in one line: its container, its
// length and, per track, the codec with the picture size and rate or the
// sample rate and channels. Empty for a file that is not a movie or a sound.
// Reads the file: not for the main thread.
QString describeMediaFile(const QString& path);

} // namespace qy
