#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace qy::platform {

// One entry as getdents64 lists it: the kernel's layout, which the C library
// does not declare.
struct ListedEntry {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Lists the open folder a buffer at a time with getdents64 (far fewer calls
// than readdir's small batches), calling visit(entry) for each entry, "." and
// ".." included, until visit answers false. Answers 0 once listed or stopped,
// or the errno of a failed read.
template <class Visit>
int listFolder(int fd, char* buffer, size_t size, Visit&& visit)
{
    for (;;) {
        const long bytes = ::syscall(SYS_getdents64, fd, buffer, size);
        if (bytes < 0)
            return errno;
        if (bytes == 0)
            return 0;
        for (long offset = 0; offset < bytes;) {
            const auto* entry = reinterpret_cast<const ListedEntry*>(buffer + offset);
            offset += entry->d_reclen;
            if (!visit(*entry))
                return 0;
        }
    }
}

} // namespace qy::platform
