#pragma once

#include "model/row_state.h"

#include <QMetaType>
#include <QString>
#include <Qt>

namespace qy {

// One row of the sources list as a plain value: the list's model fills it
// from its source on the main thread and the source cell paints it.
struct SourceRowState {
    // The picture of the row when the source has no pictogram of its own.
    enum class Icon { Drive, NetworkDrive, Folder };

    QString name;
    QString info; // the volume of a folder source, or the free space of a volume
    QString gain;
    QString path; // the folder, for the tooltip
    Icon icon = Icon::Folder;
    QString pictogram; // "picto-disconnected", "picto-dossier-introuvable" or empty
    bool accessible = true; // dims the texts and the bar graph when false
    bool iconAccessible = true;
    bool active = true;
    bool scanning = false;
    bool showsScanButton = false;
    BarGraphValues barGraph;

    bool operator==(const SourceRowState&) const = default;
};

// The roles through which the sources list hands a row to its cell.
enum SourceRole {
    // const SourceRowState*: the row's content, valid while the row exists.
    SourceRowStateRole = Qt::UserRole + 40,
};

} // namespace qy

Q_DECLARE_METATYPE(const qy::SourceRowState*)
