#pragma once

#include <QString>

class QLabel;
class QProgressBar;

namespace qy {

// The parts that the waiting sheets share, so they look alike: a title a
// little larger and bold, wrapped; a thin bar that only says "busy".
void styleSheetTitle(QLabel* title);
void styleBusyBar(QProgressBar* bar, const QString& accessibleName);

} // namespace qy
