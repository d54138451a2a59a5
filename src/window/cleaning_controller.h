#pragma once

#include "cleaning/clean_target_factory.h"
#include "cleaning/cleaner.h"
#include "cleaning/model_event_cleaning_services.h"
#include "window/outline_model.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace qy {

class LibraryWindowController;

// The main window's cleaning: the check boxes of the outline's rows and of
// the "all" bar under it mark generated media, the bar's boxes and its Clean
// button follow the marks, the selection and the displayed rows, and a clean
// of every displayed row or of one row's item is handed to the cleaner, with
// the sources' sizes measured again after it. After a clean the keyboard is
// on the row that was cleaned (the first, of several).
//
// Main thread.
class CleaningController : public QObject {
    Q_OBJECT
public:
    explicit CleaningController(LibraryWindowController& window);

    // The "all" check boxes and the clean button follow the marks, the
    // selection and the displayed items.
    void libraryCheckboxChanged();
    // Cleans what is marked in every displayed row.
    void cleanLibrariesPressed();
    // Cleans what is marked in one row's item.
    void cleanItem(const OutlineModel::Object& item);
    // The clean request under way, from its first sheet to its end; null when none.
    Cleaner* cleanUnderWay() const { return m_clean; }

signals:
    // A clean began: its sheets are on the window.
    void cleanStarted(qy::Cleaner* cleaner);

private:
    // row: where the keyboard goes once the clean has run.
    void startClean(Cleaner::Targets targets, const OutlineModel::Object& row);
    void keyboardToRow(const OutlineModel::Object& row);

    LibraryWindowController& m_window;
    QPointer<Cleaner> m_clean;
    CleanTargetFactory m_cleanTargets { std::make_shared<ModelEventCleaningServices>() };
};

} // namespace qy
