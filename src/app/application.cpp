#include "app/application.h"

#include "logging/log.h"
#include "logging/log_setup.h"
#include "model/catalogue_registry.h"
#include "model/library_instance.h"
#include "platform/app_paths.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/catalogue.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

namespace qy {
namespace {

// Ctrl (Command on a Mac keyboard) held at launch, or --verbose, turns on the
// verbose log, as modifiers at launch are awkward on Linux.
bool verboseRequested(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--verbose"))
        || QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

// A moved library is looked for in the folders its volume's sources watch.
QStringList sourceFolders(const Volume& volume)
{
    QStringList folders;
    const auto* instance = dynamic_cast<const VolumeInstance*>(&volume);
    if (!instance)
        return folders;
    for (const auto& source : instance->sources()) {
        if (const auto folder = std::dynamic_pointer_cast<SourceInstance>(source))
            folders.append(folder->path());
    }
    return folders;
}

std::shared_ptr<Catalogue> openCatalogue()
{
    Catalogue::registerArchiveClasses();
    LibraryInstance::setSourceFoldersProvider(sourceFolders);
    auto catalogue = Catalogue::create(platform::dataFolder());
    CatalogueRegistry::setShared(catalogue);
    if (const Status loaded = catalogue->loadLibraries(); !loaded.ok()) {
        LGLogError("%@", loaded.error());
        return nullptr;
    }
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    return catalogue;
}

} // namespace

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setOrganizationName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    setUpLogging(verboseRequested(QApplication::arguments()), QApplication::applicationVersion());
    LGLogInfo("Version %@", QApplication::applicationVersion());

    const auto catalogue = openCatalogue();
    if (!catalogue) {
        QMessageBox box(QMessageBox::Critical, Catalogue::LoadFailureMessage, Catalogue::LoadFailureInformativeText);
        box.addButton(Catalogue::LoadFailureButton, QMessageBox::AcceptRole);
        box.exec();
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillory"));
    window.resize(1100, 700);
    window.show();
    const int status = app.exec();
    catalogue->stopSearch();
    if (const Status saved = catalogue->saveLibrariesImmediately(); !saved.ok())
        LGLogError("%@", saved.error());
    return status;
}

} // namespace qy
