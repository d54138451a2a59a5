// The application as it runs, with a driver inside that does in its window
// what a user would, once the first library of the window is measured, so
// that a test can quit it in the middle of that work. QY_DRIVE says what:
//
//   confirm-clean  tick the library's proxy media and clean: the clean's
//                  confirmation sheet stays up;
//   clean          the same, deleting: the clean is held after its first event
//                  (as a long removal would be) until the application quits;
//   stuck-clean    the same, deleting once the file QY_DRIVE_DESTINATION
//                  exists (the test has made a disk stop answering by then);
//                  once that file's name followed by ".quit" exists too, Quit
//                  from the menu, and Quit Anyway as soon as it is offered
//                  (after half a second);
//   copy           duplicate the library to QY_DRIVE_DESTINATION;
//   quit-welcome   press Quit on the welcome sheet (no library needed).
//
// Each step is written to standard error after "Driving: ".

#include "app/app_menus.h"
#include "app/application.h"
#include "app/quit_sequence.h"
#include "catalogue/library_file_operations.h"
#include "cleaning/cleaner.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "platform/notification_center.h"
#include "window/cleaning_controller.h"
#include "window/cleaning_marks.h"
#include "window/library_window_controller.h"
#include "window/welcome_sheet.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace qy;

void say(const char* step)
{
    std::fprintf(stderr, "Driving: %s\n", step);
    std::fflush(stderr);
}

LibraryWindowController* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<LibraryWindowController*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

std::shared_ptr<LibraryInstance> measuredLibrary(const LibraryWindowController& window)
{
    if (window.diskWorkInProgress())
        return nullptr;
    for (const auto& item : window.displayedItems()) {
        auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
        if (library && library->size(GeneratedMediaKind::Proxy) > 0)
            return library;
    }
    return nullptr;
}

// Holds the clean's thread after its first event until released: a clean in
// the middle of its removals.
struct CleanHold {
    std::atomic<bool> armed { false };
    std::atomic<bool> released { false };
};

CleanHold gHold;

void holdTheCleanAfterItsFirstEvent()
{
    gHold.armed = true;
    platform::NotificationCenter::defaultCenter().addObserver(
        ModelNotifications::RootItemUpdated, nullptr, nullptr, [](const platform::Notification& notification) {
            // The clean's own notice: the event has lost its proxy media.
            const auto event = notification.objectAs<EventInstance>();
            if (!event || !gHold.armed
                || QDirIterator(event->fullPath() + QStringLiteral("/Transcoded Media/Proxy Media"), QDir::Files,
                       QDirIterator::Subdirectories)
                       .hasNext()
                || !gHold.armed.exchange(false))
                return;
            say("holding the clean after its first event");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!gHold.released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    // Released as soon as the application begins to quit.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { gHold.released = true; });
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, [watch] {
        LibraryWindowController* window = mainWindow();
        auto* quit = window ? window->findChild<QuitSequence*>() : nullptr;
        if (quit && quit->isQuitting()) {
            gHold.released = true;
            watch->stop();
        }
    });
    watch->start(5);
}

// Quit from the menu once told, and Quit Anyway as soon as it is offered.
void quitAnywayOnCue()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        LibraryWindowController* window = mainWindow();
        auto* menus = window ? window->findChild<AppMenus*>() : nullptr;
        if (!menus)
            return;
        QuitSequence* quit = menus->quitSequence();
        if (!quit->isQuitting()) {
            if (QFile::exists(qEnvironmentVariable("QY_DRIVE_DESTINATION") + QStringLiteral(".quit"))) {
                quit->setLimit(500);
                say("quitting");
                menus->quitAction()->trigger();
            }
            return;
        }
        if (quit->sheet() && quit->sheet()->quitAnywayButton()->isVisible()) {
            poll->stop();
            say("quitting anyway");
            quit->sheet()->quitAnywayButton()->click();
        }
    });
    poll->start(20);
}

void drive(LibraryWindowController& window, const std::shared_ptr<LibraryInstance>& library, const QString& what)
{
    if (what == QLatin1String("copy")) {
        const Status started
            = window.fileOperations().duplicateLibrary(library, qEnvironmentVariable("QY_DRIVE_DESTINATION"));
        say(started.ok() ? "copying" : "the copy was refused");
        return;
    }
    const bool run = what == QLatin1String("clean");
    const bool onCue = what == QLatin1String("stuck-clean");
    QObject::connect(window.cleaningController(), &CleaningController::cleanStarted, qApp, [run, onCue](Cleaner* cleaner) {
        say("the clean's confirmation sheet is up");
        if (run) {
            holdTheCleanAfterItsFirstEvent();
            cleaner->deletePressed();
        }
        if (onCue) {
            auto* cue = new QTimer(cleaner);
            QObject::connect(cue, &QTimer::timeout, [cue, cleaner] {
                if (!QFile::exists(qEnvironmentVariable("QY_DRIVE_DESTINATION")))
                    return;
                cue->stop();
                say("cleaning");
                cleaner->deletePressed();
                quitAnywayOnCue();
            });
            cue->start(20);
        }
    });
    const CleaningMarks::Object item = std::static_pointer_cast<RootItem>(library);
    CleaningMarks::mark(item, GeneratedMediaKind::Proxy, 1);
    window.cleaningController()->cleanItem(item);
}

void startDriving()
{
    const QString what = qEnvironmentVariable("QY_DRIVE");
    if (what.isEmpty())
        return;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, what] {
        LibraryWindowController* window = mainWindow();
        if (what == QLatin1String("quit-welcome")) {
            auto* sheet = window ? window->findChild<WelcomeSheet*>() : nullptr;
            if (sheet && sheet->isVisible()) {
                poll->stop();
                say("quitting at the welcome sheet");
                sheet->quitButton()->click();
            }
            return;
        }
        const auto library = window ? measuredLibrary(*window) : nullptr;
        if (!library)
            return;
        poll->stop();
        drive(*window, library, what);
    });
    poll->start(20);
}

} // namespace

int main(int argc, char** argv)
{
    qAddPreRoutine(startDriving);
    return qy::runApplication(argc, argv);
}
