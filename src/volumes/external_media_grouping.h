#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qy {

// How a volume's external original files are gathered into the
// external-media group rows of the outline: per library, present and missing
// files apart (grouping), or one group of every present file and one of every
// missing file of the volume. A group's size counts each physical file once,
// however many references of the group share it.
class ExternalMediaGrouping {
public:
    // One reference of an event to an external original file.
    struct Reference {
        const void* reference = nullptr; // the reference object, handed back in its group
        const void* physicalFile = nullptr; // the file it points at, shared by references
        uint64_t fileSize = 0;
        bool missing = false; // the file was not found on its online volume
        QString libraryUuid; // the library of the reference's event; empty when it has none
    };

    struct Group {
        QString libraryUuid; // empty for the volume-wide groups
        bool missing = false;
        std::vector<const void*> references; // in the order met, each once
        uint64_t totalSize = 0;
    };

    // The groups in outline order: with grouping, the present-file groups of
    // each library (in the order the libraries are met) then their
    // missing-file groups; without, the present group then the missing one.
    // References whose event has no library are in no group.
    static std::vector<Group> groups(const std::vector<Reference>& references, bool grouping);
};

} // namespace qy
