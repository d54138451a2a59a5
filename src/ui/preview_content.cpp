#include "ui/preview_content.h"

#include "model/media_description.h"
#include "platform/path_bytes.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

namespace qy {

namespace {

// A file opened by its bytes: QFile's own opening would lose a name that is
// not UTF-8. The descriptor is closed here rather than by Qt, which
// ThreadSanitizer does not see into: it would take the number's next use on
// another thread for a race.
std::shared_ptr<QFile> openFile(const QString& path)
{
    const int fd = ::open(platform::pathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<QFile> file(new QFile, [fd](QFile* done) {
        delete done;
        ::close(fd);
    });
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return nullptr;
    return file;
}

QImage readPicture(QFile& file)
{
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > PreviewContent::MaxPictureSide)
        reader.setScaledSize(size.scaled(PreviewContent::MaxPictureSide, PreviewContent::MaxPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

PreviewContent PreviewContent::read(const QString& path)
{
    PreviewContent content;
    std::shared_ptr<QFile> file = platform::isRegularFile(path) ? openFile(path) : nullptr;
    if (!file)
        return content;
    content.size = file->size();
    content.picture = readPicture(*file);
    if (!content.picture.isNull()) {
        content.kind = Kind::Picture;
        return content;
    }
    content.description = describeMediaFile(path);
    if (content.description.isEmpty())
        return content;
    content.kind = Kind::Media;
    file->seek(0);
    file->moveToThread(QCoreApplication::instance()->thread());
    content.media = std::move(file);
    return content;
}

} // namespace qy
