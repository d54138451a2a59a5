#pragma once

#include "platform/result.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qy {

class RootItem;

// The catalogue items as the outline shows them, as CSV: a header line and
// one line per library, cache, media folder or group of external media.
namespace ListExport {

QStringList header();
// The fields of one displayed item; empty for items of other kinds.
std::optional<QStringList> row(const RootItem& item);
std::vector<QStringList> rows(const std::vector<std::shared_ptr<RootItem>>& displayed);
// Writes the header and the rows to the file (UTF-8, commas, doubled quotes).
Status write(const QString& path, const std::vector<QStringList>& rows);

} // namespace ListExport

} // namespace qy
