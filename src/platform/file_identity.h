#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace qy::platform {

// Which file an entry is: its device and inode. Work that checks an entry
// and then acts on it by name compares these to be sure the name still
// leads to what was checked.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat& st) { return { st.st_dev, st.st_ino }; }
    bool operator==(const FileIdentity&) const = default;
};

} // namespace qy::platform
