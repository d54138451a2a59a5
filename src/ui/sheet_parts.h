#pragma once

#include <QString>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace qy {

// The parts that the waiting sheets share, so they look alike: a title a
// little larger and bold, wrapped; a thin bar that only says "busy".
void styleSheetTitle(QLabel* title);
void styleBusyBar(QProgressBar* bar, const QString& accessibleName);
// A refusal under a field (a name taken or unusable): wrapped, in the one red the sheets use.
void styleErrorLabel(QLabel* label);
// Title, description, bar and buttons, one under the other, in the sheet.
QVBoxLayout* layOutWaitingSheet(QWidget* sheet, QLabel* title, QLabel* description, QProgressBar* bar,
                                QDialogButtonBox* buttons);

} // namespace qy
