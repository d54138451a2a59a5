#pragma once

#include "platform/result.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

namespace qy {

class LibraryInstance;

// A library renamed from its row: the name the user typed becomes the
// bundle's name in its folder, its ".fcpbundle" extension kept. Refused,
// with the reason to show, when the name is one the save sheet refuses, is
// taken in that folder (a change of letter case alone too, on a disk that
// ignores case), or when the library is off line, open in Final Cut Pro,
// busy with a copy or move, or on a read-only disk. No widgets: the row's
// editor hands the typed name over.
//
// What needs no disk (the library's state, the name itself) is told by
// refusalWithoutDisk() on the main thread; the rest reads or writes the
// disk, which may stop answering, and so runs off the main thread
// (LibraryRenames does both halves).
class LibraryRename {
    Q_DECLARE_TR_FUNCTIONS(LibraryRename)

public:
    explicit LibraryRename(std::shared_ptr<LibraryInstance> library);

    // The name as the user edits it: the bundle's name without its extension.
    QString currentName() const;
    // The bundle name the typed text asks for: blanks around it and a
    // typed ".fcpbundle" left out.
    static QString requestedName(const QString& typed);
    // Whether the typed text leaves the name as it is (nothing to do).
    bool isUnchanged(const QString& typed) const;
    // Why the library cannot take the typed name as far as its state and the
    // name tell, without the disk; empty when nothing speaks against it yet.
    QString refusalWithoutDisk(const QString& typed) const;
    // Why the library cannot take the typed name, empty when it can. Reads the disk.
    QString refusal(const QString& typed) const;
    // Renames the bundle; a failure carries the reason (a refusal, or what
    // the disk answered). Reads and writes the disk.
    Status commit(const QString& typed);
    // The disk's part of commit(), for a rename whose refusalWithoutDisk()
    // was asked before: what the disk says against the name (the library
    // open in Final Cut Pro, a read-only disk, the name taken), then the
    // rename itself.
    Status renameOnDisk(const QString& typed);

private:
    QString newPath(const QString& name) const;
    QString refusalOnDisk(const QString& typed) const;

    std::shared_ptr<LibraryInstance> m_library;
};

} // namespace qy
