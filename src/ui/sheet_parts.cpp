#include "ui/sheet_parts.h"

#include <QLabel>
#include <QProgressBar>

namespace qy {

void styleSheetTitle(QLabel* title)
{
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    title->setWordWrap(true);
}

void styleBusyBar(QProgressBar* bar, const QString& accessibleName)
{
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    bar->setAccessibleName(accessibleName);
}

} // namespace qy
