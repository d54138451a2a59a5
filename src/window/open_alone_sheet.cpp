/*
 * Builds a window-modal sheet whose changes are driven by the opener's signals. A request for
 * confirmation fills in the texts and opens it, quitting shows the busy bar and locks the button,
 * and finishing closes it. The user's answers go back to the opener as relaunch or cancel, so the
 * sheet takes no decision itself.
 */
#include "window/open_alone_sheet.h"

#include "catalogue/final_cut_opener.h"
#include "ui/sheet_parts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace qy {

OpenAloneSheet::OpenAloneSheet(FinalCutOpener* opener, QWidget* window)
    : QDialog(window), m_opener(opener), m_title(new QLabel), m_description(new QLabel), m_progress(new QProgressBar),
      m_quitButton(new QPushButton(tr("Quit and Relaunch Final Cut Pro"))), m_cancelButton(new QPushButton(tr("Cancel")))
{
    setObjectName(QStringLiteral("OpenAlonePanel"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Open Alone"));
    styleSheetTitle(m_title);
    m_description->setWordWrap(true);
    styleBusyBar(m_progress, tr("Waiting for Final Cut Pro to quit"));
    m_progress->hide();

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_quitButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_cancelButton, QDialogButtonBox::RejectRole);
    m_quitButton->setDefault(true);

    layOutWaitingSheet(this, m_title, m_description, m_progress, buttons);
    setFixedWidth(460);

    // This does not close the sheet: it stays up until the opener reports that it has finished.
    connect(m_quitButton, &QPushButton::clicked, m_opener, &FinalCutOpener::relaunch);
    connect(m_cancelButton, &QPushButton::clicked, this, &OpenAloneSheet::reject);
    connect(m_opener, &FinalCutOpener::confirmationNeeded, this, &OpenAloneSheet::ask);
    connect(m_opener, &FinalCutOpener::quitting, this, [this] {
        m_progress->show();
        m_quitButton->setEnabled(false);
    });
    connect(m_opener, &FinalCutOpener::finished, this, [this] {
        // The opener can finish while the sheet is not showing, and then there is nothing to
        // close.
        if (isVisible())
            QDialog::done(Accepted);
    });
}

QString OpenAloneSheet::title() const
{
    return m_title->text();
}

QString OpenAloneSheet::description() const
{
    return m_description->text();
}

// The sheet is closed before the opener is cancelled, so a finished signal sent from within
// cancel() finds it hidden and does not turn the rejection into an acceptance.
void OpenAloneSheet::reject()
{
    QDialog::reject();
    m_opener->cancel();
}

// Undoes what an earlier quitting signal left behind, the visible bar and the disabled button, so
// the same sheet can ask again.
void OpenAloneSheet::ask(const QString& title, const QString& description)
{
    m_title->setText(title);
    m_description->setText(description);
    m_progress->hide();
    m_quitButton->setEnabled(true);
    adjustSize(); // the wrapped texts decide the height
    open();
}

} // namespace qy
