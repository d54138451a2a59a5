#pragma once

#include <QObject>
#include <QStringList>
#include <Qt>

#include <memory>
#include <vector>

class QMimeData;

namespace qy {

class Catalogue;
class RootItem;
class SourceInstance;

// What the user does to the catalogue's sources and libraries from the
// sources list and by dropping files on the window: adding a library or a
// folder (a folder becomes a source whose libraries are scanned), removing
// sources, turning sources on and off, starting and cancelling scans. The
// window listens to the signals to show the sources pane and to rebuild the
// outline.
//
// Main thread.
class SourcesController : public QObject {
    Q_OBJECT
public:
    enum class AddResult { Added, AlreadyASource, NotAFolder, Package };

    explicit SourcesController(std::shared_ptr<Catalogue> catalogue, QObject* parent = nullptr);

    // A folder becomes a source of its volume (the whole volume for its mount
    // point). Paths are compared canonical: a trailing "/", ".." or a symbolic
    // link to a folder that is already a source never makes a second one.
    AddResult addSource(const QString& folderPath);
    // The library or cache bundle at the path, catalogued (with the root
    // source of its volume when no source covers it) and announced by
    // libraryAdded; null when the path is no bundle. A library that only
    // moved there (Given::Moved) is no new one: it is not announced.
    enum class Given { New, Moved };
    std::shared_ptr<RootItem> addLibrary(const QString& bundlePath, Given given = Given::New);

    // Whether a folder is a package (a bundle shown as one file by the Mac,
    // such as a library), which never becomes a source.
    static bool isPackage(const QString& path);

    // Drops of files from a file manager (text/uri-list): taken when one of
    // them is a library or cache bundle or a folder.
    static bool acceptsDrop(const QMimeData* data);
    // Adds the bundles as libraries and the folders as sources, ignoring the
    // rest; answers how many were taken.
    int performDrop(const QMimeData* data);
    int addPaths(const QStringList& paths);

    // Removes the sources from their volumes, with the libraries no other
    // source lists; a removed whole-volume source stays removed.
    void removeSources(const std::vector<std::shared_ptr<SourceInstance>>& sources);

    // The activation check box of a source was clicked to `checked`: with
    // Alt (or Meta) only this source is on, or every source when it was the
    // only one on; with Ctrl every source follows it; else only it changes.
    void setSourceActive(const std::shared_ptr<SourceInstance>& source, bool checked,
        Qt::KeyboardModifiers modifiers, const std::vector<std::shared_ptr<SourceInstance>>& all);

signals:
    // A source was added: the sources pane is to be shown.
    void sourcesPaneWanted();
    // Sources or libraries changed: the outline is to be rebuilt (now or coalesced).
    void outlineRefreshWanted(bool immediately);
    // Sources were turned on or off.
    void activationChanged();
    // A library or cache bundle was given to the catalogue (added, dropped,
    // opened with the application or made by a copy).
    void libraryAdded(const QString& bundlePath);

private:
    std::shared_ptr<Catalogue> m_catalogue;
};

} // namespace qy
