/*
 * Runs a text search over the candidate items in short slices on the event loop, then publishes
 * the result as a filter predicate. A request from the search field is queued, fills the shared
 * condition and tests the items one after another. A generation number ties the steps together: a
 * newer request makes the older ones stop at their next step. When the last item is done, the
 * predicate goes to the setFilters hook, and then the searched hook is called.
 */
#include "window/item_search.h"

#include "catalogue/preferences.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/search_condition.h"
#include "ui/search_field.h"

#include <QAbstractButton>
#include <QElapsedTimer>

#include <algorithm>
#include <unordered_map>

namespace qy {
namespace {

void clearMarks(const std::vector<std::shared_ptr<ExternalFileReference>>& references)
{
    for (const auto& reference : references)
        reference->setMatchesSearch(false);
}

// The marks of the media references that rows show as matching.
void clearReferenceMarks(RootItem& item)
{
    // The item's kind decides where its references are kept. An item of another kind is left
    // untouched.
    if (const auto* library = dynamic_cast<LibraryInstance*>(&item)) {
        for (const auto& event : library->events())
            clearMarks(event->externalMedia().references(ExternalFileType::Original));
    } else if (const auto* folder = dynamic_cast<MediaFolderInstance*>(&item)) {
        for (const auto& event : folder->mediaFolderEvents())
            clearMarks(event->references(ExternalFileType::Original));
    } else if (const auto* group = dynamic_cast<ExternalMediaGroupInstance*>(&item)) {
        clearMarks(group->fileReferences());
    }
}

} // namespace

// Until a first search finishes, the predicate lets every item through.
ItemSearch::ItemSearch(SearchCondition& condition, Hooks hooks, QObject* parent)
    : QObject(parent), m_condition(condition), m_hooks(std::move(hooks)),
      m_predicate([](RootItem&) { return true; })
{
}

// The state of one search, carried from slice to slice by a shared pointer in the queued calls.
// Its items are held strongly, so they stay alive until the run is dropped.
struct ItemSearch::Run {
    quint64 generation = 0;
    QString text;
    std::vector<std::shared_ptr<RootItem>> items;
    size_t next = 0;
    qint64 slowestItemNs = 0;
    // Keyed by address; the weak pointer tells a later item at the same address apart.
    std::unordered_map<const RootItem*, std::pair<std::weak_ptr<RootItem>, bool>> results;
};

// The number rises at once but the start is queued. Three calls made before the event loop runs
// queue generations 1, 2 and 3; the first two find 3 current and return, so one search is done.
void ItemSearch::search(const QString& text, const Scopes& scopes)
{
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation, text, scopes] { start(text, scopes, generation); }, Qt::QueuedConnection);
}

void ItemSearch::fillCondition(SearchCondition& condition, const QString& text, const Scopes& scopes)
{
    // The order must match the Scopes array, which attach and scopesChanged also fill and read by
    // position.
    enum { Libraries, Events, Projects, Media, Comments, Exports };
    condition.setText(text);
    condition.setSearchLibraryNames(scopes[Libraries]);
    condition.setSearchEventNames(scopes[Events]);
    condition.setSearchProjectNames(scopes[Projects]);
    condition.setSearchLibraryComments(scopes[Comments]);
    condition.setSearchEventComments(scopes[Comments]);
    condition.setSearchProjectNotes(scopes[Comments]);
    condition.setSearchMediaNames(scopes[Media]);
    condition.setSearchMediaFileNames(scopes[Media]);
    condition.setSearchMediaNotes(scopes[Media]);
    condition.setSearchMediaKeywords(scopes[Media]);
    condition.setSearchExportedNames(scopes[Exports]);
}

void ItemSearch::start(const QString& text, const Scopes& scopes, quint64 generation)
{
    if (generation != m_generation)
        return;
    fillCondition(m_condition, text, scopes);
    auto run = std::make_shared<Run>();
    run->generation = generation;
    run->text = text;
    if (m_hooks.candidates)
        run->items = m_hooks.candidates();
    run->results.reserve(run->items.size());
    // continueRun takes an item before it tests for the end, so an empty list must not reach it.
    if (run->items.empty())
        finish(*run);
    else
        continueRun(run);
}

void ItemSearch::continueRun(const std::shared_ptr<Run>& run)
{
    if (run->generation != m_generation)
        return; // a newer search has started: this one stops here
    // At least one item per slice; another only when the slowest item so far
    // would still fit in the slice.
    QElapsedTimer slice;
    slice.start();
    do {
        const qint64 before = slice.nsecsElapsed();
        const std::shared_ptr<RootItem>& item = run->items[run->next++];
        // Old marks are cleared before the item is tested; the other order would wipe marks set by
        // the test.
        clearReferenceMarks(*item);
        run->results[item.get()] = { item, item->updateSearchCondition(m_condition) };
        // With 6 ms elapsed and a slowest item of 3 ms, another item is taken only if 9 ms is
        // below SliceMs.
        run->slowestItemNs = std::max(run->slowestItemNs, slice.nsecsElapsed() - before);
    } while (run->next < run->items.size() && slice.nsecsElapsed() + run->slowestItemNs < SliceMs * 1000000);
    if (run->next < run->items.size()) {
        // Queued rather than called directly, so that typing and painting get their turn between
        // slices.
        QMetaObject::invokeMethod(this, [this, run] { continueRun(run); }, Qt::QueuedConnection);
        return;
    }
    finish(*run);
}

void ItemSearch::finish(Run& run)
{
    SearchCondition& condition = m_condition;
    // The results are moved into the predicate, but the condition is held by reference and must
    // outlive it.
    m_predicate = [&condition, results = std::move(run.results)](RootItem& item) {
        const auto found = results.find(&item);
        if (found != results.end() && found->second.first.lock().get() == &item)
            return found->second.second;
        // An item that was not in the run, or that took the address of a dead one, is tested now.
        return item.updateSearchCondition(condition);
    };
    m_lastText = run.text;
    if (m_hooks.setFilters)
        m_hooks.setFilters(m_predicate);
    if (m_hooks.searched)
        m_hooks.searched(run.text.isEmpty());
}

ItemSearch::Scopes ItemSearch::scopesOf(const SearchField& field)
{
    Scopes scopes {};
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        scopes[scope] = field.isScopeOn(SearchField::Scope(scope));
    return scopes;
}

void ItemSearch::attach(SearchField* field, Preferences& preferences)
{
    m_field = field;
    m_preferences = &preferences;
    const SearchScopes stored = preferences.searchScopes();
    const Scopes scopes { stored.libraries, stored.events, stored.projects,
                          stored.media,     stored.comments, stored.exports };
    for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
        field->setScopeOn(SearchField::Scope(scope), scopes[scope]);
    // With no stored scope on, library names are searched.
    if (!field->anyScopeOn())
        field->setScopeOn(SearchField::Libraries, true);

    // Connected after the stored scopes are restored, so that restoring them does not save them
    // again or start a search.
    connect(field, &SearchField::searchOptionsChanged, this, &ItemSearch::scopesChanged);
    connect(field, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        if (field->anyScopeOn()) {
            search(text, scopesOf(*field));
            return;
        }
        // Typing with every scope off turns them all on, then saves them and searches through
        // scopesChanged.
        for (int scope = 0; scope < SearchField::ScopeCount; ++scope)
            field->setScopeOn(SearchField::Scope(scope), true);
        scopesChanged(field);
    });
}

// Searches again with the field's present text and scopes; does nothing before attach.
void ItemSearch::repeat()
{
    if (m_field)
        search(m_field->text(), scopesOf(*m_field));
}

// Needs the preferences pointer that attach sets. The scopes are saved before the search is
// queued.
void ItemSearch::scopesChanged(SearchField* field)
{
    const Scopes scopes = scopesOf(*field);
    m_preferences->setSearchScopes({ scopes[0], scopes[1], scopes[2], scopes[3], scopes[4], scopes[5] });
    search(field->text(), scopes);
}

} // namespace qy
