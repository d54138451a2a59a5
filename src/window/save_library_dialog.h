#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qy {

// Where a library goes: a name and a folder, as a sheet on the main window.
// Libraries are folders here, so a file dialog would walk into them; this
// one takes the name typed (the ".fcpbundle" extension added) and a folder
// chosen in a folder dialog that hides library and cache bundles, so that
// no copy is ever put inside one. A name that is not one plain file name is refused with a
// message; a library already at the path is replaced only after the user
// agreed to it. chosen() gives the whole path.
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
};

} // namespace qy
