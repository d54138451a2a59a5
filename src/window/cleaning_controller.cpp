#include "window/cleaning_controller.h"

#include "foundation/block_alert.h"
#include "model/project_instance.h"
#include "ui/clean_all_bar.h"
#include "ui/library_outline_view.h"
#include "ui/outline_accessibility.h"
#include "window/cleaning_marks.h"
#include "window/library_window_controller.h"

namespace qy {

CleaningController::CleaningController(LibraryWindowController& window)
    : QObject(&window)
    , m_window(window)
{
    LibraryOutlineView* outline = window.outlineView();
    CleanAllBar* bar = window.cleanAllBar();
    connect(outline, &LibraryOutlineView::checkboxClicked, this,
        [this](const QModelIndex& index, GeneratedMediaKind kind, int newState) {
            CleaningMarks::mark(m_window.outlineModel()->objectAt(index), kind, newState);
            m_window.recacheSourceSizes(true);
            libraryCheckboxChanged();
        });
    connect(bar, &CleanAllBar::checkboxClicked, this, [this](GeneratedMediaKind kind, int newState) {
        CleaningMarks::markAll(m_window.selectedObjects(), kind, newState);
        m_window.recacheSourceSizes(true);
        libraryCheckboxChanged();
    });
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &CleaningController::libraryCheckboxChanged);
    connect(bar, &CleanAllBar::cleanClicked, this, &CleaningController::cleanLibrariesPressed);
}

void CleaningController::libraryCheckboxChanged()
{
    const PerKind<CleaningMarks::AllBox> boxes = CleaningMarks::allBoxes(m_window.selectedObjects());
    CleanAllBar* bar = m_window.cleanAllBar();
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        bar->setCheckbox(kind, boxes[kind].enabled, boxes[kind].state);
    // Cleaning every displayed library is refused while a search narrows
    // them, and the button says so.
    const bool searching = m_window.searching();
    bar->setCleanEnabled(!searching && CleaningMarks::canClean(m_window.displayedItems()),
        searching ? tr("Clear the search to clean.") : QString());
}

void CleaningController::cleanLibrariesPressed()
{
    const auto& displayed = m_window.displayedItems();
    if (!CleaningMarks::canClean(displayed)) {
        // The button was pressed before it caught up (a copy that began
        // since a box was ticked took the ticks): say why nothing happens.
        showSheetModalForWindow(&m_window, tr("Unable to Clean"), CleaningMarks::whyNothingToClean(displayed),
            AlertStyle::Informational, false, QString(), {}, {}, {});
        libraryCheckboxChanged();
        return;
    }
    Cleaner::Targets targets;
    OutlineModel::Object firstCleaned;
    for (const auto& item : displayed) {
        if (auto target = m_cleanTargets.targetFor(item))
            targets.push_back(std::move(target));
        if (!OutlineModel::address(firstCleaned) && CleaningMarks::hasSomethingToClean(item))
            firstCleaned = item;
    }
    startClean(std::move(targets), firstCleaned);
}

void CleaningController::cleanItem(const OutlineModel::Object& item)
{
    // Projects have nothing of their own to clean.
    const auto target = std::visit(
        [this](const auto& object) -> std::shared_ptr<CleanTarget> {
            if constexpr (std::is_same_v<std::decay_t<decltype(object)>, std::shared_ptr<ProjectInstance>>)
                return nullptr;
            else
                return m_cleanTargets.targetFor(object);
        },
        item);
    if (target)
        startClean({ target }, item);
}

void CleaningController::startClean(Cleaner::Targets targets, const OutlineModel::Object& row)
{
    if (targets.empty())
        return;
    if (Cleaner* cleaner
        = Cleaner::cleanItems(&m_window, std::move(targets), m_window.disableLibraryVersionCheck())) {
        m_clean = cleaner;
        emit cleanStarted(cleaner);
        connect(cleaner, &Cleaner::finished, this, [this, row](bool cleaned) {
            // Before Clean… goes grey with nothing left ticked, which would
            // pass the keyboard on to the next control.
            if (cleaned)
                keyboardToRow(row);
            m_window.recacheSourceSizes(true);
            libraryCheckboxChanged();
        });
    }
}

void CleaningController::keyboardToRow(const OutlineModel::Object& row)
{
    LibraryOutlineView* outline = m_window.outlineView();
    const QModelIndex index = m_window.outlineModel()->indexOf(OutlineModel::address(row));
    if (!index.isValid())
        return;
    // One of several rows selected stays among them.
    if (outline->selectionModel()->isRowSelected(index.row(), index.parent())) {
        outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        outline->scrollTo(index);
    } else {
        outline->chooseRow(index);
    }
    // Told to screen readers as the outline takes the keyboard, or at once
    // when it has it. (The window coming back keeps whether a click or a key
    // brought the keyboard, and so whether its ring shows.)
    if (outline->hasFocus())
        announceKeyboardPlace(outline);
    else
        outline->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace qy
