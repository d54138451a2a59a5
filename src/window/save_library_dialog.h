#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qy {

// Where a library goes: a name and a folder, as a sheet on the main window.
// Libraries are folders here, so a file dialog would walk into them; this
// one takes the name typed (the ".fcpbundle" extension added) and a folder
// chosen in a folder dialog. A library or cache bundle, or a folder inside
// one, is refused there with a message and the folder stays as it was (the
// folder dialog is not told to hide bundles: a folder it is asked for below
// a hidden one would come back as "/"). A name that is not one plain, visible file name
// that fits the disk is refused with a message, and so is the place of the
// library the sheet is for; a library already at the path is replaced only
// after the user agreed to it. chosen() gives the whole path.
class SaveLibraryDialog : public QDialog {
    Q_OBJECT
public:
    // prompt is the title of the accepting button ("Duplicate Library").
    SaveLibraryDialog(const QString& prompt, const QString& name, const QString& folder, QWidget* window);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* folderField() const { return m_folder; }
    QPushButton* acceptButton() const { return m_accept; }
    QLabel* errorLabel() const { return m_error; }
    // The path chosen so far: the folder and the name with its extension.
    QString path() const;
    // The library copied or moved: its own place is no destination.
    void setLibraryPath(const QString& path) { m_libraryPath = path; }

    void accept() override;

signals:
    void chosen(const QString& path);

private:
    void chooseFolder();
    void finish();

    QLineEdit* m_name;
    QLineEdit* m_folder;
    QLabel* m_error;
    QPushButton* m_accept;
    QString m_libraryPath;
};

} // namespace qy
