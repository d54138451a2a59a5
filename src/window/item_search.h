#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace qy {

class Preferences;
class RootItem;
class SearchCondition;
class SearchField;

// The search of the displayed items: the search field's text and six scopes
// made into the shared search condition, every candidate item tested against
// it, the outline filtered with the answer. Searches are asked for on every
// keystroke and start on the next turn of the event loop. The items are
// tested in slices of a few milliseconds, one event-loop turn each, so typing
// stays fluid over a catalogue of tens of thousands of events; a newer search
// stops an older one at its next slice and an older one never installs its
// filter, so the last keystroke's search is the one shown. Main thread only.
class ItemSearch : public QObject {
    Q_OBJECT
public:
    using Scopes = std::array<bool, 6>; // libraries, events, projects, media, comments, exports
    using Predicate = std::function<bool(RootItem&)>;

    struct Hooks {
        // The items of every volume that are to be displayed.
        std::function<std::vector<std::shared_ptr<RootItem>>()> candidates;
        // Filters the displayed list with the predicate (the window's setFilters).
        std::function<void(const Predicate&)> setFilters;
        // After the filter: the search text was empty or not.
        std::function<void(bool textIsEmpty)> searched;
    };

    ItemSearch(SearchCondition& condition, Hooks hooks, QObject* parent = nullptr);

    // Asks for a search; supersedes any search asked for that has not run.
    void search(const QString& text, const Scopes& scopes);
    // The filter of the last search that finished; every item passes before
    // any. It answers from the search's results, and tests items the search
    // did not see (added since) itself.
    Predicate predicate() const { return m_predicate; }
    QString lastText() const { return m_lastText; }

    // Drives searches from the field: each edit searches (turning every scope
    // on when none is), each scope toggle stores the six states in the
    // preferences and searches. Restores the stored scopes first (the
    // libraries scope alone when all six are off).
    void attach(SearchField* field, Preferences& preferences);
    // Searches again with the attached field's text and scopes (the catalogue
    // changed while a search is shown).
    void repeat();

    static Scopes scopesOf(const SearchField& field);
    static void fillCondition(SearchCondition& condition, const QString& text, const Scopes& scopes);

    // How long one slice of testing may hold the main thread.
    static constexpr qint64 SliceMs = 10;

private:
    struct Run;

    void start(const QString& text, const Scopes& scopes, quint64 generation);
    void continueRun(const std::shared_ptr<Run>& run);
    void finish(Run& run);
    void scopesChanged(SearchField* field);

    SearchCondition& m_condition;
    Hooks m_hooks;
    Predicate m_predicate;
    QString m_lastText;
    quint64 m_generation = 0;
    SearchField* m_field = nullptr;
    Preferences* m_preferences = nullptr;
};

} // namespace qy
