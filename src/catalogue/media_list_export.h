#pragma once

#include "platform/result.h"

#include <QStringList>

#include <vector>

namespace qy {

class LibraryInstance;

// The original media of one library as CSV: a header line, then for each
// event in turn the files kept inside it ("Internal"), then each file the
// library's events use from outside ("External"), once however many events
// use it, ordered by folder and name.
namespace MediaListExport {

QStringList header();
std::vector<QStringList> rows(const LibraryInstance& library);
// Writes the header and the rows to the file (UTF-8, commas, doubled quotes).
Status write(const QString& path, const std::vector<QStringList>& rows);

} // namespace MediaListExport

} // namespace qy
