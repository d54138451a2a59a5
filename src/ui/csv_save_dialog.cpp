/*
 * Builds the dialog for saving a CSV file and remembers the folder chosen. The folder lives in a
 * function static, so it lasts as long as the program and is read by csvSaveFolder for the next
 * dialog.
 */
#include "ui/csv_save_dialog.h"

#include "ui/file_dialog_prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace qy {
namespace {

QString& lastFolder()
{
    static QString folder; // main thread
    return folder;
}

} // namespace

QString csvSaveFolder()
{
    for (const QString& folder :
         { lastFolder(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath() }) {
        // A remembered folder may since be deleted or on a removed disk; the next candidate is
        // then tried.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

QFileDialog* newCSVSaveDialog(QWidget* window, const QString& suggestedName)
{
    auto* dialog = new QFileDialog(window, QCoreApplication::translate("CSVSaveDialog", "Export To CSV"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QCoreApplication::translate("CSVSaveDialog", "CSV files (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    setFileDialogPrompt(dialog, QCoreApplication::translate("CSVSaveDialog", "Export To CSV"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDirectory(csvSaveFolder());
    // A name never holds a folder separator.
    dialog->selectFile(QString(suggestedName).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".csv"));
    // Emitted on acceptance alone, so a cancelled dialog leaves the folder as it was.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
        [](const QString& path) { lastFolder() = QFileInfo(path).absolutePath(); });
    return dialog;
}

} // namespace qy
