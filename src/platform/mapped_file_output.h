#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace qy::platform {

// A new file (replacing one at its path) whose bytes are laid out in its own
// pages: its room is taken on the disk at once, then the file is mapped, so
// that the threads laying it out fill the page cache together instead of
// one write() copying a buffer of the same size into it afterwards (a
// large catalogue's save: 280 MB). Where the file system may still need
// room when a mapped page is written (copy-on-write, network), which a
// mapping can only report by killing the process, the bytes are laid out in
// memory of its own and written when finished. Not thread-safe; the memory
// given may be written on several threads at once.
class MappedFileOutput {
public:
    explicit MappedFileOutput(QString path);
    ~MappedFileOutput();
    MappedFileOutput(const MappedFileOutput&) = delete;
    MappedFileOutput& operator=(const MappedFileOutput&) = delete;

    // The file's size, about, before its bytes are laid out: its room is
    // taken and that much of it mapped, the memory memory() will likely
    // give (empty where the file is not mapped). A new file's pages are
    // fresh memory that the kernel clears as each is first written: the
    // caller may fault them in meanwhile. Asked once, before memory().
    std::span<char> expect(quint64 size);
    // Memory for the file's bytes, size bytes long; asked once.
    Result<char*> memory(quint64 size);
    // The bytes written on the disk and flushed, and the file closed.
    Status finish();

private:
    Status failure(const char* what, int error) const;
    bool open();
    // The file's room taken and its first size bytes mapped; false where
    // the file system cannot take room ahead, or errno.
    bool map(quint64 size, int& error);
    void close();

    QString m_path;
    int m_fd = -1;
    char* m_mapped = nullptr;
    quint64 m_mappedSize = 0;
    quint64 m_size = 0;
    QByteArray m_own; // where the file is not mapped
};

// Makes path hold data (replacing it), flushed to the disk.
Status writeFileDurably(const QString& path, const QByteArray& data);

} // namespace qy::platform
