#include "app/application.h"

#include "app/app_menus.h"
#include "app/arrow_key_router.h"
#include "app/back_end_messages.h"
#include "app/crash_report_dialog.h"
#include "app/crash_reporter.h"
#include "app/opened_documents.h"
#include "app/quit_requests.h"
#include "app/quit_sequence.h"
#include "catalogue/catalogue.h"
#include "foundation/block_alert.h"
#include "logging/lg_log.h"
#include "logging/log.h"
#include "logging/log_setup.h"
#include "model/cache_instance.h"
#include "model/catalogue_registry.h"
#include "model/library_instance.h"
#include "model/mount_path.h"
#include "platform/app_paths.h"
#include "platform/appearance.h"
#include "platform/crash_log_writer.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "ui/library_outline_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace qy {
namespace {

struct Options {
    bool verbose = false;
    QStringList documents; // absolute paths of the libraries and folders to open
    LibraryWindowController::LaunchOptions launch;
};

// Modifiers held at launch (Ctrl for Command, Alt for Option) are awkward on
// Linux, so each has an option of its own.
// The command line with each argument's own bytes (QApplication::arguments
// reads them as UTF-8, which loses a path's bytes that are not). QApplication
// has taken its own options out of argv already.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << platform::pathString(argv[i]);
    return arguments;
}

QString workingFolder()
{
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) ? platform::pathString(folder) : QDir::currentPath();
}

QString executableName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

Options readOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillory: every Final Cut Pro library on your disks"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Log everything, also to \"QLRY Verbose Log.txt\" on the Desktop."));
    const QCommandLineOption reset(QStringLiteral("reset-volumes"),
        QStringLiteral("Forget every volume identity and start with an empty catalogue (asks first)."));
    const QCommandLineOption noCheck(QStringLiteral("no-catalog-version-check"),
        QStringLiteral("Clean libraries whatever their catalogue version."));
    parser.addOptions({ verbose, reset, noCheck });
    parser.addPositionalArgument(QStringLiteral("paths"),
        QStringLiteral("Libraries (.fcpbundle), caches (.fcpcache) and folders to add."), QStringLiteral("[paths...]"));
    // The parser would tell a mistake on the C library's standard error,
    // which outside verbose mode leads nowhere: it is told as a critical
    // message, which the terminal always shows.
    if (!parser.parse(arguments)) {
        qCritical("%s: %s\nSee '%s --help' for the options.", qPrintable(QApplication::applicationName()),
            qPrintable(parser.errorText()), qPrintable(executableName()));
        std::exit(EXIT_FAILURE);
    }
    parser.process(arguments); // the help and the version
    const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    Options options;
    for (const QString& path : parser.positionalArguments())
        options.documents.append(QDir::isAbsolutePath(path) ? path : workingFolder() + QLatin1Char('/') + path);
    options.verbose = parser.isSet(verbose) || keys.testFlag(Qt::ControlModifier);
    options.launch.resetVolumes
        = parser.isSet(reset) || (keys.testFlag(Qt::AltModifier) && keys.testFlag(Qt::ControlModifier));
    options.launch.disableLibraryVersionCheck = parser.isSet(noCheck)
        || (keys & (Qt::ShiftModifier | Qt::MetaModifier)) == Qt::KeyboardModifiers(Qt::ShiftModifier);
    return options;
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

// The hooks the catalogue's lower layers call out through.
void wireCatalogue(const std::shared_ptr<Catalogue>& catalogue)
{
    Catalogue::registerArchiveClasses();
    LibraryInstance::setSourceFoldersProvider(sourceFolders);
    // A failed rename beeps on the thread that renamed.
    LibraryInstance::setBeepHandler([] { platform::onMain([] { QApplication::beep(); }); });
    SourceInstance::setItemFactory({
        [](const QString& path) { return LibraryInstance::isAcceptableLibrary(path); },
        [](const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
            return LibraryInstance::createUncatalogued(pathFromMountPoint, volume);
        },
        // Caches pass the same test as libraries: none from a Trash, a template folder or an editor's cache.
        [](const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
            if (!LibraryInstance::isAcceptableLibrary(MountPath::join(volume->mountPoint(), pathFromMountPoint)))
                return nullptr;
            return CacheInstance::create(pathFromMountPoint, volume);
        },
    });
    // QUILLORY_DISCOVERY_SCOPE (mount points separated by ":") keeps the
    // crawl to those volumes: for scratch disks and tests.
    const QString scope = qEnvironmentVariable("QUILLORY_DISCOVERY_SCOPE");
    if (!scope.isEmpty()) {
        const QStringList mountPoints = scope.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        catalogue->setSearchScope([mountPoints](const QString& mountPoint) { return mountPoints.contains(mountPoint); });
    }
    // The discovery crawl covers every mounted volume it is allowed to crawl.
    std::weak_ptr<Catalogue> weak = catalogue;
    VolumeInstance::setDiscoveryCoverage([weak](const QString& mountPoint) {
        const auto self = weak.lock();
        return self && self->searchCovers(mountPoint);
    });
    CatalogueRegistry::setShared(catalogue);
}

QString crashFolder() { return platform::stateFolder() + QStringLiteral("/CrashReports"); }

// The crash log the last run left, if any, offered over the window.
void offerCrashReport(QWidget* window, const std::function<void()>& then)
{
    auto* reporter = new CrashReporter({ crashFolder(), executableName(), QStringLiteral("Quillory"),
                                           QStringLiteral("org.quillory.Quillory"), QApplication::applicationVersion(),
                                           QUrl(AppMenus::WebSite + QStringLiteral("/crashreports/crash_v200.php")) },
        window);
    if (!reporter->hasPendingCrashReport()) {
        reporter->deleteLater();
        then();
        return;
    }
    LGLogInfo("Offering to send the report of the last crash");
    QObject::connect(reporter, &CrashReporter::reportFailed, window, [window](const QString& error) {
        auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("The problem report could not be sent"),
            QObject::tr("%1\n\nIt will be offered again the next time Quillory starts.").arg(error), QMessageBox::Ok,
            window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        fitAlertTitle(box);
        box->open();
    });
    auto* dialog = new CrashReportDialog(*reporter, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, window, then);
    QApplication::beep();
    dialog->open();
}

void startUpdateChecks()
{
    platform::Updater& updater = platform::Updater::sharedUpdater();
    updater.setFeedUrl(QUrl(AppMenus::WebSite + QStringLiteral("/quillory/download/appcast.xml")));
    // Only the four intervals the preferences offer are kept.
    updater.setUpdateCheckInterval(updater.updateCheckInterval());
    updater.start();
}

// Said when the catalogue can be neither read nor kept aside; its one button quits.
QMessageBox* newLoadFailureAlert()
{
    auto* box = new QMessageBox(QMessageBox::Critical, Catalogue::LoadFailureMessage, Catalogue::LoadFailureInformativeText);
    box->addButton(Catalogue::LoadFailureButton, QMessageBox::AcceptRole);
    fitAlertTitle(box);
    return box;
}

} // namespace

int runApplication(int argc, char** argv)
{
    // Held back from the start; Ctrl held at launch is known only once the
    // application exists.
    BackEndMessages::install(std::find(argv + 1, argv + argc, std::string_view("--verbose")) != argv + argc);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setOrganizationName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillory.Quillory"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/quillory.svg")));
    // The help's usage line names the program by Qt's first argument, as it
    // was started ("build/quillory"): it gets the program's own name.
    char* const startedAs = argc > 0 ? argv[0] : nullptr;
    QByteArray programName = QFile::encodeName(executableName());
    if (startedAs)
        argv[0] = programName.data();
    const Options options = readOptions(argumentsOf(argc, argv));
    if (startedAs)
        argv[0] = startedAs;
    BackEndMessages::setVerbose(options.verbose);
    setUpLogging(options.verbose, QApplication::applicationVersion());
    LGLogInfo("Version %@", QApplication::applicationVersion());
    platform::installCrashLogWriter(crashFolder(), executableName(), QApplication::applicationVersion());
    platform::useDarkAppearance(app);
    platform::SingleInstance instance(platform::dataFolder());
    if (!instance.claim(options.documents)) {
        LGLogInfo("Quillory is already running: its documents were handed to it");
        return 0;
    }
    auto* quitRequests = new QuitRequests(app);

    const auto catalogue = Catalogue::create(platform::dataFolder());
    wireCatalogue(catalogue);
    LibraryWindowController window(catalogue, Preferences());
    if (const Status begun = window.begin(options.launch); !begun) {
        LGLogError("%@", begun.error());
        if (!quitRequests->pending())
            std::unique_ptr<QMessageBox>(newLoadFailureAlert())->exec();
        // Asked to quit at the alert: nothing was loaded, so nothing is saved.
        return quitRequests->pending() ? 0 : 1;
    }
    if (quitRequests->pending()) {
        // Asked to quit at the question before a reset: the window is never
        // shown, and the catalogue, not read yet, stays as it was.
        LGLogInfo("Quitting before the window is shown");
        return 0;
    }
    if (!QuitSequence::restoreFrame(window))
        window.resize(1280, 760);
    new ArrowKeyRouter(&window, window.outlineView());
    auto* menus = new AppMenus(window, platform::Updater::sharedUpdater());
    QPointer<QuitSequence> quit = menus->quitSequence();
    QObject::connect(quit, &QuitSequence::readyToQuit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    quitRequests->handOver(quit);
    window.show();
    // Documents given while the catalogue is read wait for it.
    auto waiting = std::make_shared<std::optional<QStringList>>(options.documents);
    QObject::connect(&instance, &platform::SingleInstance::argumentsReceived, &window,
        [&window, waiting](const QStringList& paths) {
            if (waiting->has_value())
                **waiting += paths;
            else
                openDocuments(window, paths);
            window.raise();
            window.activateWindow();
        });
    // A large catalogue is read while the window shows and answers, a quit among what it answers.
    window.loadInBackground([&window, waiting](const Status& loaded) {
        if (!loaded) {
            LGLogError("%@", loaded.error());
            // Nothing is saved over the catalogue that could not be loaded.
            window.hide();
            QMessageBox* alert = newLoadFailureAlert();
            alert->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(alert, &QDialog::finished, qApp, [] { QCoreApplication::exit(1); });
            alert->open();
            return;
        }
        // Any crash report first, then what became of an unreadable
        // catalogue, then the welcome sheet (or the keyboard in the search field).
        QTimer::singleShot(100, &window, [&window] {
            offerCrashReport(&window, [&window] {
                window.showLoadFailureNoticeIfNeeded([&window] { window.showWelcomePanelIfNeeded(); });
            });
        });
        startUpdateChecks();
        const QStringList documents = waiting->value();
        waiting->reset();
        if (!documents.isEmpty())
            openDocuments(window, documents);
    });
    const int status = app.exec();
    return QuitSequence::endApplication(catalogue, window, !(quit && quit->forced()),
        quit && quit->askedBySystem() ? QuitSequence::SystemDiskWorkLimitMs : QuitSequence::DefaultLimitMs, status);
}

} // namespace qy
