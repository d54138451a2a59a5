#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qy {

class FinalCutOpener;

// The sheet that asks before Final Cut Pro is quit to open libraries alone.
// It follows the opener: shown when the opener asks, a busy bar while Final
// Cut Pro quits, closed when the opener is done. Cancel (or Escape) cancels
// the opener.
class OpenAloneSheet : public QDialog {
    Q_OBJECT
public:
    OpenAloneSheet(FinalCutOpener* opener, QWidget* window);

    QPushButton* quitButton() const { return m_quitButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* progressIndicator() const { return m_progress; }
    QString title() const;
    QString description() const;

    void reject() override;

private:
    void ask(const QString& title, const QString& description);

    FinalCutOpener* m_opener;
    QLabel* m_title;
    QLabel* m_description;
    QProgressBar* m_progress;
    QPushButton* m_quitButton;
    QPushButton* m_cancelButton;
};

} // namespace qy
