#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qy {

class CrashReporter;

// Asks the user whether to send the crash log the last run left: the
// description they may add, the log and the recent log lines behind "Show
// Details". Send hands everything to the reporter; Cancel sends nothing.
// The dialog opens at once; the journal's lines, read in the background,
// are added to the log when they arrive (a report sent before goes without them).
class CrashReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrashReportDialog(CrashReporter& reporter, QWidget* parent = nullptr);

    QPlainTextEdit* descriptionField() const { return m_description; }
    QPlainTextEdit* crashLogView() const { return m_log; }
    QCheckBox* commentsBox() const { return m_comments; }
    QPushButton* detailsButton() const { return m_details; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void submit();
    void setDetailsShown(bool shown);
    void setConsoleContent(const QString& content);

    CrashReporter& m_reporter;
    QString m_crashLogContent;
    QString m_consoleContent;
    QPlainTextEdit* m_description = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QCheckBox* m_comments = nullptr;
    QPushButton* m_details = nullptr;
    QPushButton* m_submit = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace qy
