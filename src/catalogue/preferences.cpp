/*
 * Maps typed getters and setters onto string keys in a platform::UserDefaults held by reference.
 * No value is cached here, so a read sees what the store holds at that moment. Setters go through
 * set(), which skips equal values, and flags are read through boolValue(). The filter and scope
 * structs are filled and stored by loops over two tables that pair a key with a struct member.
 * registerDefaults() has to come before the first read of a key that is meant to start out true.
 */
#include "catalogue/preferences.h"

#include "platform/user_defaults.h"

#include <utility>
#include <vector>

namespace qy {

// Only the reference is kept, so the defaults object must outlive this one.
Preferences::Preferences(platform::UserDefaults& defaults)
    : m_defaults(defaults)
{
}

Preferences::Preferences()
    : Preferences(platform::UserDefaults::standard())
{
}

QVariantMap Preferences::registeredDefaults()
{
    // Keys with no row here, such as showFlow, read as false or empty until they are set, so a new
    // flag that should start out true needs a row.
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
    // The current value is read first so that storing the same one again causes no write.
    // setFilters() gains by this, as it passes nine keys whichever of them changed.
    if (m_defaults.value(key) != value)
        m_defaults.set(key, value);
}

bool Preferences::proportionalBars() const { return boolValue(ProportionalBars); }
void Preferences::setProportionalBars(bool proportional) { set(ProportionalBars, proportional); }

namespace {

// Pairs a key with a pointer to the bool member it belongs to. One table serves both the getter
// and the setter, so the two cannot disagree about which key goes with which member.
template <class Flags>
using FlagKeys = std::vector<std::pair<QString, bool Flags::*>>;

const FlagKeys<DisplayFilters>& filterKeys()
{
    // Built on the first call and kept for the rest of the process. A new flag in DisplayFilters
    // needs a row here, or it keeps its initial value on reading and is not stored.
    static const FlagKeys<DisplayFilters> keys {
        { Preferences::FilterOnline, &DisplayFilters::online },
        { Preferences::FilterOffline, &DisplayFilters::offline },
        { Preferences::FilterMissing, &DisplayFilters::missing },
        { Preferences::FilterOpen, &DisplayFilters::open },
        { Preferences::FilterProblem, &DisplayFilters::problem },
        { Preferences::FilterLibraries, &DisplayFilters::libraries },
        { Preferences::FilterCaches, &DisplayFilters::caches },
        { Preferences::FilterMediaFolders, &DisplayFilters::mediaFolders },
        { Preferences::FilterExternalMedia, &DisplayFilters::externalMedia },
    };
    return keys;
}

const FlagKeys<SearchScopes>& scopeKeys()
{
    // The fields of SearchScopes start out true, so one left out of this table would read as true
    // whatever the user chose.
    static const FlagKeys<SearchScopes> keys {
        { Preferences::SearchLibraries, &SearchScopes::libraries },
        { Preferences::SearchEvents, &SearchScopes::events },
        { Preferences::SearchProjects, &SearchScopes::projects },
        { Preferences::SearchMedia, &SearchScopes::media },
        { Preferences::SearchComments, &SearchScopes::comments },
        { Preferences::SearchExports, &SearchScopes::exports },
    };
    return keys;
}

} // namespace

DisplayFilters Preferences::filters() const
{
    DisplayFilters filters;
    // The flag is a pointer to member: the first row sets filters.online from "filterOnline_v2".
    for (const auto& [key, flag] : filterKeys())
        filters.*flag = boolValue(key);
    return filters;
}

void Preferences::setFilters(const DisplayFilters& filters)
{
    // The keys are written one at a time, so code that runs between two writes can read a mix of
    // old and new filters.
    for (const auto& [key, flag] : filterKeys())
        set(key, filters.*flag);
}

SearchScopes Preferences::searchScopes() const
{
    SearchScopes scopes;
    for (const auto& [key, flag] : scopeKeys())
        scopes.*flag = boolValue(key);
    return scopes;
}

void Preferences::setSearchScopes(const SearchScopes& scopes)
{
    for (const auto& [key, flag] : scopeKeys())
        set(key, scopes.*flag);
}

bool Preferences::openAloneByDefault() const { return boolValue(OpenAloneByDefault); }
void Preferences::setOpenAloneByDefault(bool alone) { set(OpenAloneByDefault, alone); }
bool Preferences::deleteRenderThumbs() const { return boolValue(DeleteRenderThumbs); }
void Preferences::setDeleteRenderThumbs(bool count) { set(DeleteRenderThumbs, count); }
bool Preferences::displayYellowTriangle() const { return boolValue(DisplayYellowTriangle); }
void Preferences::setDisplayYellowTriangle(bool display) { set(DisplayYellowTriangle, display); }

// Returned as stored, with no check that it names a known sort key.
QString Preferences::sortedHeader() const { return m_defaults.stringValue(SortedHeader); }
bool Preferences::sortedAscending() const { return boolValue(SortedAscending); }

// Two separate writes, the key first: code that runs before the second one still reads the old
// direction.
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
QString Preferences::addPanelFolder() const { return m_defaults.stringValue(AddPanelFolder); }
void Preferences::setAddPanelFolder(const QString& folder) { set(AddPanelFolder, folder); }

platform::ObserverToken Preferences::observe(const QString& key, QObject* context, std::function<void()> fn)
{
    // The new value is dropped, since fn takes no argument; a callback that needs it reads it
    // through the typed getter.
    return m_defaults.observe(key, context, [fn = std::move(fn)](const QVariant&) { fn(); });
}

} // namespace qy
