#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qy {

// The sheet shown while a clean runs: which item is being cleaned, a
// spinner, and Cancel between items when there are several.
class CleaningSheet : public QDialog {
    Q_OBJECT
public:
    explicit CleaningSheet(QWidget* window);

    QLabel* cleaningLabel() const { return m_label; }
    QProgressBar* progressIndicator() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private:
    QLabel* m_label;
    QProgressBar* m_progress;
    QPushButton* m_cancelButton;
};

} // namespace qy
