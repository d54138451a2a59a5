#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qy {

// The sheet that shows the progress of work the window waits on (a media
// copy, a new library): a text, a bar, and Cancel. Cancel (or Escape) emits
// cancelClicked and leaves the closing to the work's end.
class ProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit ProgressSheet(QWidget* window);

    QLabel* textField() const { return m_text; }
    QProgressBar* indicator() const { return m_indicator; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Shows the sheet with the text, its bar determinate up to maximum (busy
    // when the maximum is not known, 0 or less).
    void begin(const QString& text, qint64 maximum);
    void setValue(qint64 value);
    void reject() override;

signals:
    void cancelClicked();

private:
    QLabel* m_text;
    QProgressBar* m_indicator;
    QPushButton* m_cancel;
    // The bar counts in kilobytes: an int holds no file size beyond 2 GB.
    qint64 m_scale = 1;
};

} // namespace qy
