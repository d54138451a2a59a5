/*
 * Asks for a library's name and folder in a window-modal sheet and reports the resulting path.
 * Edits and folder choices only change the two fields; accept() checks them together, asks before
 * replacing something, and ends in finish(), which closes the sheet and emits chosen. Copying,
 * moving and deleting are left to whoever receives that signal. Refusals from every step share one
 * error label under the fields.
 */
#include "window/save_library_dialog.h"

#include "catalogue/library_file_operations.h"
#include "foundation/block_alert.h"
#include "platform/path_bytes.h"
#include "ui/sheet_parts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {

namespace {

// The test ignores case, so "Films" becomes "Films.fcpbundle" while "Films.FCPBUNDLE" stays as
// typed.
QString withLibraryExtension(QString name)
{
    const QString extension = QLatin1Char('.') + LibraryFileOperations::LibraryExtension;
    if (!name.endsWith(extension, Qt::CaseInsensitive))
        name += extension;
    return name;
}

} // namespace

SaveLibraryDialog::SaveLibraryDialog(const QString& prompt, const QString& name, const QString& folder, QWidget* window)
    : QDialog(window)
    , m_name(new QLineEdit(name))
    , m_folder(new QLineEdit(folder))
    , m_error(new QLabel)
    , m_accept(new QPushButton(prompt))
{
    setObjectName(QStringLiteral("SaveLibraryPanel"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(prompt);
    // The sheet deletes itself when it closes, so it has to be created with new, and callers must
    // not keep a plain pointer to it past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    m_name->setAccessibleName(tr("Name"));
    m_folder->setAccessibleName(tr("Folder"));
    m_folder->setReadOnly(true);
    auto* choose = new QPushButton(tr("Choose..."));
    // Otherwise this button would become the default one when it has the focus, and Enter would
    // open the folder dialog instead of accepting.
    choose->setAutoDefault(false);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(choose);
    auto* form = new QFormLayout;
    form->addRow(tr("Save As:"), m_name);
    form->addRow(tr("Where:"), folderRow);
    // Under the fields it is about.
    form->addRow(QString(), m_error);
    styleErrorLabel(m_error);
    m_error->hide();

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(m_accept, QDialogButtonBox::AcceptRole);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Only once the button is in the sheet does the sheet take it as its default; before, the
    // sheet would pick the first button it finds, Cancel.
    m_accept->setDefault(true);
    setMinimumWidth(520);

    connect(buttons, &QDialogButtonBox::accepted, this, &SaveLibraryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SaveLibraryDialog::reject);
    connect(choose, &QPushButton::clicked, this, &SaveLibraryDialog::chooseFolder);
    // A refusal is about the name as it stood, so any edit clears it.
    connect(m_name, &QLineEdit::textChanged, this, [this] { showRefusal(m_error, QString()); });
    // The name is selected without its extension, ready to be typed over.
    m_name->setSelection(0, QFileInfo(name).completeBaseName().size());
}

QString SaveLibraryDialog::path() const
{
    return QDir(m_folder->text()).filePath(withLibraryExtension(m_name->text().trimmed()));
}

// Returns at once; the choice arrives later through fileSelected, and cancelling leaves the folder
// field untouched.
void SaveLibraryDialog::chooseFolder()
{
    auto* dialog = new QFileDialog(this, tr("Choose a Folder"), m_folder->text());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // A name that is not UTF-8 comes back with marks: the folder on disk is kept.
        const Result<QString> onDisk = platform::pathOnDisk(folder);
        // A failed conversion must carry a non-empty error text, because an empty refusal is what
        // allows *onDisk to be read below.
        const QString refusal
            = onDisk ? LibraryFileOperations::folderRefusal(*onDisk, m_libraryPath) : onDisk.error();
        if (refusal.isEmpty())
            m_folder->setText(*onDisk);
        showRefusal(m_error, refusal);
    });
    dialog->open();
}

// Each check runs only while no refusal was found, so the user sees the first reason, and later
// checks can count on the earlier ones having passed.
void SaveLibraryDialog::accept()
{
    QString refusal = LibraryFileOperations::libraryNameRefusal(m_name->text().trimmed());
    // The folder is tested again here because it may have come from the constructor unchecked, or
    // have vanished since it was chosen.
    if (refusal.isEmpty() && !platform::isFolder(m_folder->text()))
        refusal = tr("Please choose a folder.");
    if (refusal.isEmpty())
        refusal = LibraryFileOperations::folderRefusal(m_folder->text(), m_libraryPath);
    if (refusal.isEmpty() && !m_libraryPath.isEmpty())
        refusal = LibraryFileOperations::refusalFor(m_libraryPath, path());
    if (!refusal.isEmpty()) {
        showRefusal(m_error, refusal);
        return;
    }
    if (!platform::entryExists(path())) {
        finish();
        return;
    }
    // The sheet stays open under the alert, and finish() runs from the alert's callback, after
    // accept() has already returned.
    showSheetModalForWindow(
        this, tr("\"%1\" already exists. Do you want to replace it?").arg(QFileInfo(path()).fileName()),
        tr("It goes to the Trash once the copy is complete."), AlertStyle::Warning, false, tr("Cancel"),
        { tr("Replace") }, [this](int, bool) { finish(); }, {});
}

void SaveLibraryDialog::finish()
{
    // The path is read before closing, while the fields surely hold it. The base accept is named
    // explicitly, since the override would run all the checks again. Deletion on close is deferred
    // to the event loop, so emitting afterwards still works.
    const QString chosenPath = path();
    QDialog::accept();
    emit chosen(chosenPath);
}

} // namespace qy
