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
// Shows the refusal in such a label, or hides the label for none; the
// label's window takes the height of its contents either way, so that the
// lines of a hidden refusal leave no blank space behind.
void showRefusal(QLabel* label, const QString& refusal);
// The sheet's height made that of its contents at its width (wrapped texts included).
void fitHeightToContents(QWidget* sheet);
// Title, description, bar and buttons, one under the other, in the sheet.
QVBoxLayout* layOutWaitingSheet(QWidget* sheet, QLabel* title, QLabel* description, QProgressBar* bar,
                                QDialogButtonBox* buttons);

} // namespace qy
