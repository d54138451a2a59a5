/*
 * Gives the waiting sheets their common look and keeps a sheet's height in step with its contents.
 * The style functions each set up one widget, and layOutWaitingSheet stacks the finished widgets.
 * Later changes of a refusal go through showRefusal, which ends by fitting the label's window.
 */
#include "ui/sheet_parts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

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
    // An empty range, 0 to 0, is what makes a QProgressBar show a busy indicator instead of a
    // share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    bar->setAccessibleName(accessibleName);
}

void styleErrorLabel(QLabel* label)
{
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(255, 105, 97));
    label->setPalette(red);
    label->setWordWrap(true);
}

void showRefusal(QLabel* label, const QString& refusal)
{
    // Tests isHidden, not isVisible, since a label in a window not yet shown is invisible without
    // being hidden.
    if (label->text() == refusal && label->isHidden() == refusal.isEmpty())
        return;
    label->setText(refusal);
    label->setVisible(!refusal.isEmpty());
    // Comes after the change of visibility, as a hidden label takes no room in the layout.
    fitHeightToContents(label->window());
}

void fitHeightToContents(QWidget* sheet)
{
    QLayout* layout = sheet->layout();
    if (!layout)
        return;
    // The minimum the layout gives the sheet follows its contents first.
    layout->activate();
    // Wrapped texts grow taller as the width shrinks, so the plain size hint would not do for
    // them.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width())
                                                   : layout->totalSizeHint().height();
    sheet->resize(sheet->width(), std::max(height, sheet->minimumHeight()));
}

QVBoxLayout* layOutWaitingSheet(QWidget* sheet, QLabel* title, QLabel* description, QProgressBar* bar,
                                QDialogButtonBox* buttons)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addWidget(bar);
    // Adds to the spacing of 10, setting the buttons further off than the other parts.
    layout->addSpacing(6);
    layout->addWidget(buttons);
    return layout;
}

} // namespace qy
