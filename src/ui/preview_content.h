#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QFile;

namespace qy {

// What the preview panel shows of one file, read off the main thread: a
// picture that Qt's image reader decodes, else a movie or a sound that
// libavformat describes (handed over open, for the player), else the file
// alone.
struct PreviewContent {
    enum class Kind { File, Picture, Media };

    // Pictures larger than this on their longer side are decoded smaller:
    // the panel never shows more, and a photograph of a hundred million
    // pixels would take gigabytes.
    static constexpr int MaxPictureSide = 2048;

    Kind kind = Kind::File;
    QImage picture; // turned upright as its orientation tag says
    QString description; // a movie's or sound's container, length and tracks
    std::shared_ptr<QFile> media; // open for reading, living on the main thread
    qint64 size = -1; // bytes; -1 when the file cannot be read

    // Reads the file at path (its own bytes, whatever the name's encoding).
    // Not for the main thread.
    static PreviewContent read(const QString& path);
};

} // namespace qy
