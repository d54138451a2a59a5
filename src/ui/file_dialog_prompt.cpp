/*
 * The label is set first so that the size hints read afterwards include it. The button box then
 * gets the widest button as its minimum width, and a dialog without such a box keeps just the new
 * label.
 */
#include "ui/file_dialog_prompt.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

#include <algorithm>

namespace qy {

void setFileDialogPrompt(QFileDialog* dialog, const QString& prompt)
{
    dialog->setLabelText(QFileDialog::Accept, prompt);
    auto* box = dialog->findChild<QDialogButtonBox*>();
    if (!box)
        return;
    int width = 0;
    for (const QAbstractButton* button : box->buttons())
        width = std::max(width, button->sizeHint().width());
    box->setMinimumWidth(width);
}

} // namespace qy
