/*
 * Shows the crash log of the last run and, if the user agrees, hands it to the reporter with an
 * optional description and the console text. The log is read as the dialog is built, while the
 * console text comes through a callback and is added to the details when it arrives. Sending
 * closes the dialog without waiting for an outcome; Cancel only rejects it.
 */
#include "app/crash_report_dialog.h"

#include "app/crash_reporter.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {

CrashReportDialog::CrashReportDialog(CrashReporter& reporter, QWidget* parent)
    : QDialog(parent)
    , m_reporter(reporter)
    , m_crashLogContent(CrashReporter::crashLogContent(reporter.crashFile()))
{
    setWindowTitle(tr("Problem Report for %1").arg(reporter.setup().displayName));
    setModal(true);

    auto* intro = new QLabel(tr("%1 quit unexpectedly the last time it was used. Sending a report helps to fix the problem.")
                                 .arg(reporter.setup().displayName));
    intro->setWordWrap(true);
    m_comments = new QCheckBox(tr("Add a description"));
    m_comments->setChecked(true);
    m_description = new QPlainTextEdit;
    m_description->setPlaceholderText(tr("Please describe any steps needed to trigger the problem"));
    // Tab moves on to the next control instead of being typed into the description.
    m_description->setTabChangesFocus(true);
    m_description->setFixedHeight(90);
    m_description->setMinimumWidth(540);
    auto* note = new QLabel(tr("No personal information will be sent with this report."));
    note->setEnabled(false);
    m_log = new QPlainTextEdit(m_crashLogContent);
    m_log->setReadOnly(true);
    m_log->setTextInteractionFlags(Qt::NoTextInteraction);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setMinimumSize(540, 240);

    m_details = new QPushButton(tr("Show Details"));
    m_details->setCheckable(true);
    m_cancel = new QPushButton(tr("Cancel"));
    m_submit = new QPushButton(tr("Send Report"));
    m_submit->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_details);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_comments);
    layout->addWidget(m_description);
    layout->addWidget(note);
    layout->addWidget(m_log, 1);
    layout->addLayout(buttons);
    // Keeps the dialog at its layout's size hint, so it grows and shrinks as the description and
    // the log are shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_comments, &QCheckBox::toggled, m_description, &QWidget::setVisible);
    connect(m_details, &QPushButton::toggled, this, &CrashReportDialog::setDetailsShown);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &CrashReportDialog::submit);
    // The button starts unchecked and so emits no toggle: this call hides the log at first.
    setDetailsShown(false);
    reporter.readConsoleContent(this, [this](const QString& content) { setConsoleContent(content); });
}

void CrashReportDialog::setConsoleContent(const QString& content)
{
    m_consoleContent = content;
    // Both texts go in through one arg call, so a "%2" inside the log is not taken for a place
    // marker.
    m_log->setPlainText(QStringLiteral("%1\n\n%2").arg(m_crashLogContent, m_consoleContent));
}

void CrashReportDialog::setDetailsShown(bool shown)
{
    m_log->setVisible(shown);
    m_details->setText(shown ? tr("Hide Details") : tr("Show Details"));
}

void CrashReportDialog::submit()
{
    m_submit->setEnabled(false);
    // Unticking the box only hides what was typed, so the box is checked again here: unticked, the
    // comments go out empty. The console part is empty too if its text has not arrived yet.
    const QString description = QStringLiteral("Comments:\n%1\n\nConsole:\n%2")
                                    .arg(m_comments->isChecked() ? m_description->toPlainText() : QString(),
                                        m_consoleContent);
    m_reporter.sendReport(m_crashLogContent, description);
    m_crashLogContent.clear();
    accept();
}

} // namespace qy
