#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace qy {

// The save dialog of a CSV export over window, opened by the caller: its
// prompt "Export To CSV", the name suggested (".csv" added), in the folder
// of the last CSV export of this run, else in the user's documents folder.
// The folder chosen is remembered for the next one.
QFileDialog* newCSVSaveDialog(QWidget* window, const QString& suggestedName);

// Where the next CSV save dialog opens.
QString csvSaveFolder();

} // namespace qy
