#pragma once

#include <QFileDialog>
#include <QStringList>

namespace qy {

// The sheet that adds libraries and folders to the catalogue: it lists
// folders, showing library and cache bundles as documents with their own
// icons; several can be chosen at once. Opening a bundle (double-click or
// Enter) chooses it instead of entering it; choosing a plain folder makes it
// a source, as dropping it does.
class LibraryOpenPanel : public QFileDialog {
    Q_OBJECT
public:
    LibraryOpenPanel(QWidget* parent, const QString& startFolder);

    static bool isBundle(const QString& path);
    // Where the panel opens: the folder remembered from the last choice while
    // it is still there, else the home folder.
    static QString startFolder(const QString& remembered);
    // The folder to remember after a choice: the one that lists what was chosen.
    static QString folderToRemember(const QStringList& chosen);

signals:
    // The paths the user chose, bundles and folders.
    void chosen(const QStringList& paths);

private:
    void directoryWasEntered(const QString& path);
    void choose(const QStringList& paths);
};

} // namespace qy
