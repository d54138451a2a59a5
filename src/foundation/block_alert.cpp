#include "foundation/block_alert.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace qy {

namespace {

QMessageBox::Icon iconFor(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// QMessageBox has no accessory slot: its grid holds the texts and, last, the button box, so the
// buttons move one row down to make room for the accessory above them.
void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    const int at = grid && buttons ? grid->indexOf(buttons) : -1;
    if (at < 0) {
        box->layout()->addWidget(accessory);
        return;
    }
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttons);
    grid->addWidget(accessory, row, 1, 1, std::max(1, grid->columnCount() - 1));
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

} // namespace

QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel)
{
    return showSheetModalForWindow(window, message, informativeText, nullptr, style, showsSuppressionButton,
                                   cancelButtonTitle, otherButtonTitles, std::move(onDismiss),
                                   std::move(onCancel));
}

QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     QWidget* accessoryView, AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel)
{
    auto* box = new QMessageBox(window);
    box->setIcon(iconFor(style));
    box->setText(message);
    box->setInformativeText(informativeText);
    if (showsSuppressionButton)
        box->setCheckBox(new QCheckBox(QCoreApplication::translate("Alert", "Do not show this message again")));

    QStringList titles = otherButtonTitles;
    if (titles.isEmpty() && cancelButtonTitle.isEmpty())
        titles << QCoreApplication::translate("Alert", "OK");
    QList<QAbstractButton*> others;
    for (const QString& title : titles)
        others << box->addButton(title, QMessageBox::AcceptRole);
    if (!others.isEmpty())
        box->setDefaultButton(static_cast<QPushButton*>(others.first()));
    if (!cancelButtonTitle.isEmpty())
        box->setEscapeButton(box->addButton(cancelButtonTitle, QMessageBox::RejectRole));
    if (accessoryView)
        addAccessory(box, accessoryView);

    QObject::connect(box, &QDialog::finished, box,
                     [box, others, onDismiss = std::move(onDismiss), onCancel = std::move(onCancel)] {
                         const bool suppressed = box->checkBox() && box->checkBox()->isChecked();
                         const auto index = others.indexOf(box->clickedButton());
                         if (index >= 0) {
                             if (onDismiss)
                                 onDismiss(int(index), suppressed);
                         } else if (onCancel) {
                             onCancel(suppressed);
                         }
                         box->deleteLater();
                     });
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

} // namespace qy
