/*
 * Builds a window-modal sheet whose bar is driven from outside: begin() sets the text and range
 * and shows it, then setValue() moves the bar. The Cancel button and Escape both end in reject(),
 * which only emits a signal, so the sheet stays open.
 */
#include "window/progress_sheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {

ProgressSheet::ProgressSheet(QWidget* window)
    : QDialog(window), m_text(new QLabel), m_indicator(new QProgressBar), m_cancel(new QPushButton(tr("Cancel")))
{
    setObjectName(QStringLiteral("ProgressPanel"));
    setWindowModality(Qt::WindowModal);
    m_text->setWordWrap(true);
    m_indicator->setTextVisible(false);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(m_text);
    layout->addWidget(m_indicator);
    layout->addWidget(buttons);
    setFixedWidth(420);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressSheet::reject);
}

void ProgressSheet::begin(const QString& text, qint64 maximum)
{
    setWindowTitle(text);
    m_text->setText(text);
    m_indicator->setAccessibleName(text);
    // A maximum of 5,000,000 gives a scale of 1024 and a range up to 4882; 1024 or less is counted
    // as it is.
    m_scale = maximum > 1024 ? 1024 : 1;
    // A range of 0 to 0 makes QProgressBar show its busy state.
    m_indicator->setRange(0, maximum > 0 ? int(maximum / m_scale) : 0);
    m_indicator->setValue(0);
    open();
}

void ProgressSheet::setValue(qint64 value)
{
    // A busy bar ignores values. The cap matters because QProgressBar disregards a value beyond
    // its range.
    if (m_indicator->maximum() > 0)
        m_indicator->setValue(int(std::min<qint64>(value / m_scale, m_indicator->maximum())));
}

void ProgressSheet::reject()
{
    // The work ends first; its end closes the sheet.
    emit cancelClicked();
}

} // namespace qy
