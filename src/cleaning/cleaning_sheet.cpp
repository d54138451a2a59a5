/*
 * Builds the window-modal sheet shown during a clean: a label left empty here, a progress bar and
 * a right-aligned Cancel button, none of them connected to anything in the constructor.
 */
#include "cleaning/cleaning_sheet.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {

CleaningSheet::CleaningSheet(QWidget* window) : QDialog(window)
{
    setObjectName(QStringLiteral("CleaningPanel"));
    setWindowModality(Qt::WindowModal);
    m_label = new QLabel(this);
    m_progress = new QProgressBar(this);
    // An equal minimum and maximum puts the bar into its busy state, which shows activity without
    // a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_cancelButton = new QPushButton(QCoreApplication::translate("Cleaner", "Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    setMinimumWidth(400);
}

} // namespace qy
