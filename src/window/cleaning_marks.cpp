/*
 * Reads and sets the cleaning ticks that items hold for each kind of generated media, and derives
 * the "all" boxes from them. Ticking goes through markable, which wraps an item of whichever type
 * in one set of callbacks; objects without one are skipped. The checks on displayed items ask the
 * library or media folder itself instead. Nothing is stored here, so each call sees the items as
 * they are.
 */
#include "window/cleaning_marks.h"

#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"

#include <QCoreApplication>
#include <algorithm>

namespace qy {
namespace {

// What a cleanable item offers the marks; empty for items that clean nothing.
struct Markable {
    std::function<bool(GeneratedMediaKind)> canDelete;
    std::function<CleaningChoice(GeneratedMediaKind)> choice;
    std::function<void(GeneratedMediaKind, CleaningChoice)> setChoice;
    // Whether an "all" box of the kind reaches the item.
    std::function<bool(GeneratedMediaKind)> takesAll;
};

// The callbacks hold the item by shared pointer, so it lives as long as the Markable does. The
// braces fill the struct in its field order, which must stay matched here.
template <typename T>
Markable markableOf(const std::shared_ptr<T>& item, std::function<bool(GeneratedMediaKind)> takesAll)
{
    return { [item](GeneratedMediaKind kind) { return item->canDelete(kind); },
        [item](GeneratedMediaKind kind) { return item->shouldDelete(kind); },
        [item](GeneratedMediaKind kind, CleaningChoice choice) { item->setShouldDelete(kind, choice); },
        std::move(takesAll) };
}

bool isOptimizedOrProxy(GeneratedMediaKind kind)
{
    return kind == GeneratedMediaKind::HQ || kind == GeneratedMediaKind::Proxy;
}

std::optional<Markable> markable(const CleaningMarks::Object& object)
{
    if (const auto* root = std::get_if<std::shared_ptr<RootItem>>(&object)) {
        if (auto library = std::dynamic_pointer_cast<LibraryInstance>(*root)) {
            // A library being copied or moved keeps its optimized media.
            return markableOf(library, [library](GeneratedMediaKind kind) {
                // Evaluated at the moment of the tick: while an operation runs, HQ is refused and
                // Proxy still accepted; with none running, every kind is accepted.
                return kind != GeneratedMediaKind::HQ || library->operationInProgress().isEmpty();
            });
        }
        if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(*root))
            return markableOf(folder, isOptimizedOrProxy);
        return std::nullopt;
    }
    if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&object))
        return markableOf(*event, [](GeneratedMediaKind) { return true; });
    if (const auto* event = std::get_if<std::shared_ptr<MediaFolderEventInstance>>(&object))
        return markableOf(*event, isOptimizedOrProxy);
    return std::nullopt;
}

} // namespace

// A row's own box sets its item directly, without asking takesAll or canDelete as markAll does. A
// non-zero state counts as ticked.
void CleaningMarks::mark(const Object& item, GeneratedMediaKind kind, int state)
{
    if (const auto target = markable(item))
        target->setChoice(kind, state == 0 ? 0 : 1);
}

void CleaningMarks::markAll(const std::vector<Object>& selected, GeneratedMediaKind kind, int state)
{
    for (const Object& object : selected) {
        const auto target = markable(object);
        // Items refused here keep their choice, also when the box is being unticked.
        if (target && target->takesAll(kind) && target->canDelete(kind))
            target->setChoice(kind, state == 0 ? 0 : 1);
    }
}

PerKind<CleaningMarks::AllBox> CleaningMarks::allBoxes(const std::vector<Object>& selected)
{
    PerKind<AllBox> boxes;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        int considered = 0;
        int marked = 0;
        for (const Object& object : selected) {
            const auto item = markable(object);
            // Items that cannot clean this kind count neither way, so they do not hold the box at
            // mixed.
            if (!item || !item->canDelete(kind))
                continue;
            ++considered;
            if (isChosen(item->choice(kind)))
                ++marked;
        }
        // With three items considered, none marked gives 0, three give 1 and two give -1. Testing
        // for none first matters when nothing is considered: 0 equals 0 would otherwise show a
        // disabled box as ticked.
        boxes[kind] = { considered > 0, marked == 0 ? 0 : (marked == considered ? 1 : -1) };
    }
    return boxes;
}

bool CleaningMarks::canClean(const std::vector<std::shared_ptr<RootItem>>& displayed)
{
    return std::any_of(
        displayed.begin(), displayed.end(), [](const auto& item) { return hasSomethingToClean(item); });
}

// Root items of other types, and a null pointer, fail both casts and give false.
bool CleaningMarks::hasSomethingToClean(const std::shared_ptr<RootItem>& item)
{
    if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
        return library->canDoClean();
    if (const auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item))
        return folder->canDoClean();
    return false;
}

QString CleaningMarks::whyNothingToClean(const std::vector<std::shared_ptr<RootItem>>& displayed)
{
    // A library's ticks go while it is copied or moved: the copy is the reason.
    QStringList busy;
    for (const auto& item : displayed) {
        if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
            library && !library->operationInProgress().isEmpty())
            busy << library->displayName();
    }
    if (busy.size() == 1)
        return QCoreApplication::translate("CleaningMarks",
            "Nothing ticked can be cleaned now: \"%1\" is being copied or moved, and can be cleaned "
            "once that is done.")
            .arg(busy.front());
    // A single busy library has returned above, so this wording is for two or more; with none busy
    // the general message below is used.
    if (!busy.isEmpty())
        return QCoreApplication::translate("CleaningMarks",
            "Nothing ticked can be cleaned now: the libraries being copied or moved can be cleaned "
            "once that is done.");
    return QCoreApplication::translate("CleaningMarks", "Nothing ticked can be cleaned now.");
}

} // namespace qy
