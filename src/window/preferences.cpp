/*
 * Gives typed access to settings kept in a UserDefaults store. Getters read the store at each call
 * and keep no copy, so a change made elsewhere shows at the next read. Setters go through set(),
 * which leaves the store alone when the value is already there. Filters and search scopes travel
 * as whole structs but are stored one key per field, and observe() reports changes by key.
 */
#include "window/preferences.h"

#include "platform/user_defaults.h"

namespace qy {

Preferences::Preferences(platform::UserDefaults& defaults)
    : m_defaults(defaults)
{
}

// Uses the standard store; the other constructor takes the store to work on.
Preferences::Preferences()
    : Preferences(platform::UserDefaults::standard())
{
}

// The values handed to the store by registerDefaults(). Every display filter and search scope
// starts on. The sort keys, the two warning flags, ShowShared, ShowFlow and WelcomeAgreed have no
// entry here, so with nothing stored their getters return what the store gives for an unknown key.
QVariantMap Preferences::registeredDefaults()
{
    return {
        { ProportionalBars, false },
        { FilterOpen, true },
        { FilterProblem, true },
        { FilterOnline, true },
        { FilterMissing, true },
        { FilterOffline, true },
        { FilterLibraries, true },
        { FilterCaches, true },
        { FilterMediaFolders, true },
        { FilterExternalMedia, true },
        { Grouping, true },
        { SearchLibraries, true },
        { SearchEvents, true },
        { SearchProjects, true },
        { SearchMedia, true },
        { SearchComments, true },
        { SearchExports, true },
        { OpenAloneByDefault, false },
        { DeleteRenderThumbs, false },
        { DisplayYellowTriangle, true },
    };
}

void Preferences::registerDefaults()
{
    m_defaults.registerDefaults(registeredDefaults());
}

bool Preferences::boolValue(const QString& key) const
{
    return m_defaults.boolValue(key);
}

void Preferences::set(const QString& key, const QVariant& value)
{
    // Compares first, so setting a value again causes no write.
    if (m_defaults.value(key) != value)
        m_defaults.set(key, value);
}

bool Preferences::proportionalBars() const { return boolValue(ProportionalBars); }
void Preferences::setProportionalBars(bool proportional) { set(ProportionalBars, proportional); }

// Builds a snapshot from nine separate reads; changing the returned struct stores nothing until it
// is given to setFilters().
DisplayFilters Preferences::filters() const
{
    DisplayFilters f;
    f.online = boolValue(FilterOnline);
    f.offline = boolValue(FilterOffline);
    f.missing = boolValue(FilterMissing);
    f.open = boolValue(FilterOpen);
    f.problem = boolValue(FilterProblem);
    f.libraries = boolValue(FilterLibraries);
    f.caches = boolValue(FilterCaches);
    f.mediaFolders = boolValue(FilterMediaFolders);
    f.externalMedia = boolValue(FilterExternalMedia);
    return f;
}

// Compares all nine fields but writes only those that differ: turning off just the caches writes
// FilterCaches alone. When several differ they are stored one by one in this order, so in between
// the store holds a mix of old and new filters.
void Preferences::setFilters(const DisplayFilters& f)
{
    set(FilterOnline, f.online);
    set(FilterOffline, f.offline);
    set(FilterMissing, f.missing);
    set(FilterOpen, f.open);
    set(FilterProblem, f.problem);
    set(FilterLibraries, f.libraries);
    set(FilterCaches, f.caches);
    set(FilterMediaFolders, f.mediaFolders);
    set(FilterExternalMedia, f.externalMedia);
}

SearchScopes Preferences::searchScopes() const
{
    SearchScopes s;
    s.libraries = boolValue(SearchLibraries);
    s.events = boolValue(SearchEvents);
    s.projects = boolValue(SearchProjects);
    s.media = boolValue(SearchMedia);
    s.comments = boolValue(SearchComments);
    s.exports = boolValue(SearchExports);
    return s;
}

// Stored field by field like the filters, so a new scope needs a line here, one in searchScopes()
// and an entry in registeredDefaults().
void Preferences::setSearchScopes(const SearchScopes& s)
{
    set(SearchLibraries, s.libraries);
    set(SearchEvents, s.events);
    set(SearchProjects, s.projects);
    set(SearchMedia, s.media);
    set(SearchComments, s.comments);
    set(SearchExports, s.exports);
}

bool Preferences::openAloneByDefault() const { return boolValue(OpenAloneByDefault); }
void Preferences::setOpenAloneByDefault(bool alone) { set(OpenAloneByDefault, alone); }
bool Preferences::deleteRenderThumbs() const { return boolValue(DeleteRenderThumbs); }
void Preferences::setDeleteRenderThumbs(bool count) { set(DeleteRenderThumbs, count); }
bool Preferences::displayYellowTriangle() const { return boolValue(DisplayYellowTriangle); }
void Preferences::setDisplayYellowTriangle(bool display) { set(DisplayYellowTriangle, display); }

QString Preferences::sortedHeader() const { return m_defaults.stringValue(SortedHeader); }
bool Preferences::sortedAscending() const { return boolValue(SortedAscending); }

// The key goes in before the direction, so for a moment the new key stands with the old direction.
// Reversing the order of the same column writes only SortedAscending.
void Preferences::setSort(const QString& key, bool ascending)
{
    set(SortedHeader, key);
    set(SortedAscending, ascending);
}

bool Preferences::removeSourceExplanation() const { return boolValue(RemoveSourceExplanation); }
void Preferences::setRemoveSourceExplanation(bool shown) { set(RemoveSourceExplanation, shown); }
bool Preferences::dontWarnBeforeCopy() const { return boolValue(DontWarnBeforeCopy); }
void Preferences::setDontWarnBeforeCopy(bool dontWarn) { set(DontWarnBeforeCopy, dontWarn); }
bool Preferences::showShared() const { return boolValue(ShowShared); }
void Preferences::setShowShared(bool show) { set(ShowShared, show); }
bool Preferences::showFlow() const { return boolValue(ShowFlow); }
void Preferences::setShowFlow(bool show) { set(ShowFlow, show); }
bool Preferences::welcomeAgreed() const { return boolValue(WelcomeAgreed); }
void Preferences::setWelcomeAgreed(bool agreed) { set(WelcomeAgreed, agreed); }

// The new value is dropped before fn runs, so fn has to read the setting again through its getter.
// An empty fn would throw std::bad_function_call at the first change.
platform::ObserverToken Preferences::observe(const QString& key, QObject* context, std::function<void()> fn)
{
    return m_defaults.observe(key, context, [fn = std::move(fn)](const QVariant&) { fn(); });
}

} // namespace qy
