/*
 * Adapts Qt's own file dialog so that bundle folders behave like documents. Paths reach choose()
 * in two ways: from filesSelected when the user accepts, and from directoryWasEntered() when a
 * bundle is opened, which also closes the panel. choose() turns them into the paths on disk,
 * reports those that fail in one alert and emits the rest through chosen(). The changes to the
 * views rely on the object names of Qt's widgets, so the native dialog has to be switched off
 * before them.
 */
#include "app/library_open_panel.h"

#include "foundation/block_alert.h"
#include "platform/path_bytes.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>

namespace qy {

namespace {

// Gives bundles their own icon and kind. Only folders qualify: a plain file with the same suffix
// falls through to Qt's provider.
class BundleIconProvider : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        const QString suffix = info.suffix().toLower();
        if (info.isDir() && suffix == QLatin1String("fcpbundle"))
            return QIcon(QStringLiteral(":/images/library.svg"));
        if (info.isDir() && suffix == QLatin1String("fcpcache"))
            return QIcon(QStringLiteral(":/images/cache.svg"));
        // The override hides the base class's other icon() overload, which the using declaration
        // below brings back.
        return QFileIconProvider::icon(info);
    }
    using QFileIconProvider::icon;

    QString type(const QFileInfo& info) const override
    {
        const QString suffix = info.suffix().toLower();
        if (info.isDir() && suffix == QLatin1String("fcpbundle"))
            return LibraryOpenPanel::tr("Final Cut Pro Library");
        if (info.isDir() && suffix == QLatin1String("fcpcache"))
            return LibraryOpenPanel::tr("Final Cut Pro Cache");
        return QFileIconProvider::type(info);
    }
};

// Qt's detail view cuts the kind and the date in the middle and leaves the
// right of the list empty: the kind, date and size columns get the width of
// their longest texts, the names the rest.
void fitColumns(QFileDialog* dialog)
{
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    // Leaves the columns as Qt made them when the view is not found or has fewer than the four
    // sections addressed below.
    if (!view || view->header()->count() < 4)
        return;
    QHeaderView* header = view->header();
    const QFontMetrics metrics = view->fontMetrics();
    const int padding = 2 * metrics.averageCharWidth() + 12;
    // A sample with two digits in day, month, hour and minute, so that ordinary dates in the
    // system's short format fit the column.
    const QString date = QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    // With this on, the date column would compete with the names for the spare width.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("1023.9 MiB")) + padding);
    header->resizeSection(2, metrics.horizontalAdvance(LibraryOpenPanel::tr("Final Cut Pro Library")) + padding);
    header->resizeSection(3, metrics.horizontalAdvance(date) + padding);
}

} // namespace

LibraryOpenPanel::LibraryOpenPanel(QWidget* parent, const QString& startFolder)
    : QFileDialog(parent, tr("Add Libraries and Folders"), startFolder)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's own dialog would enter bundles like any folder.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setLabelText(QFileDialog::Accept, tr("Add"));
    setLabelText(QFileDialog::FileName, tr("Name:"));
    setOption(QFileDialog::HideNameFilterDetails);
    setNameFilter(tr("Libraries and Folders (*)"));
    auto* icons = new BundleIconProvider;
    setIconProvider(icons);
    // The dialog does not own the provider. A widget deletes its children before destroyed is
    // emitted, so the file model that uses the icons is gone by then.
    connect(this, &QObject::destroyed, this, [icons] { delete icons; });
    setWindowModality(Qt::WindowModal);
    resize(820, 480);
    // Several folders at once: the dialog allows only one in this mode.
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>(QRegularExpression(QStringLiteral("^(listView|treeView)$"))))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fitColumns(this);
    connect(this, &QFileDialog::directoryEntered, this, &LibraryOpenPanel::directoryWasEntered);
    connect(this, &QFileDialog::filesSelected, this, [this](const QStringList& paths) { choose(paths); });
}

bool LibraryOpenPanel::isBundle(const QString& path)
{
    // Goes by the name alone, in either case: "My.Film.FCPBUNDLE" has the suffix "fcpbundle".
    // Whether the path exists or is a folder is not tested.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("fcpbundle") || suffix == QLatin1String("fcpcache");
}

QString LibraryOpenPanel::startFolder(const QString& remembered)
{
    // A remembered folder may be gone, for example on a drive no longer mounted.
    return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

QString LibraryOpenPanel::folderToRemember(const QStringList& chosen)
{
    // For /media/Films/A.fcpbundle this is /media/Films. The first path stands for all.
    return chosen.isEmpty() ? QString() : QFileInfo(chosen.front()).absolutePath();
}

void LibraryOpenPanel::directoryWasEntered(const QString& path)
{
    if (!isBundle(path))
        return;
    // A bundle is a document: opening it chooses it.
    const QString bundle = QDir::cleanPath(path);
    // The panel steps back out to the folder that lists the bundle. cleanPath() has removed a
    // trailing slash, with which absolutePath() would name the bundle itself.
    setDirectory(QFileInfo(bundle).absolutePath());
    choose({ bundle });
    // Closes without accept(), which is what emits filesSelected, so the bundle is reported once,
    // by the call above.
    done(QDialog::Accepted);
}

void LibraryOpenPanel::choose(const QStringList& paths)
{
    // A name that is not UTF-8 comes back with marks; the items on disk are taken.
    QStringList clean;
    QStringList refused;
    for (const QString& path : paths) {
        if (const Result<QString> onDisk = platform::pathOnDisk(QDir::cleanPath(path)))
            clean << *onDisk;
        else
            refused << onDisk.error();
    }
    // Shown on the parent window, since the panel is closing and deletes itself. Paths that did
    // resolve are still emitted below.
    if (!refused.isEmpty())
        showSheetModalForWindow(parentWidget(), tr("Some items could not be added"), refused.join(QLatin1Char('\n')),
                                AlertStyle::Warning, false, {}, {}, {}, {});
    if (!clean.isEmpty())
        emit chosen(clean);
}

} // namespace qy
