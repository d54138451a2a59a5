#pragma once

#include "model/byte_count_format.h"
#include "model/row_view.h"

#include <QDateTime>

namespace qy {

// The part of a row that a media folder and each of its events fill alike:
// total size, the five check boxes from the item's choices, gain and menu;
// no open, problems or exports button and no date of their own.
template <typename Item>
void fillMediaFolderRow(const Item& item, RowView& row, bool online)
{
    row.setTotalSize(formatFileByteCount(item.totalSize()), online);
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared })
        row.setCheckbox(kind, item.showCheckbox(kind), item.canDelete(kind), item.shouldDelete(kind).value_or(0));
    row.setGain(formatGain(item.gain(), item.potentialGain()), online);
    row.setMenuEnabled(online);
    row.setOpenInFinalCutButton(false);
    row.setExternalMediaButton(false, item.externalMediaIcon());
    row.setExportsImage(QString());
    row.setModified(QDateTime(), online);
}

} // namespace qy
