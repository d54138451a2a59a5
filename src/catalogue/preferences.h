#pragma once

#include "catalogue/display_filters.h"
#include "model/event_instance.h"
#include "platform/notification_center.h"

#include <QString>
#include <QVariant>

#include <functional>

class QObject;

namespace qy {

namespace platform {
class UserDefaults;
}

// The search scopes of the search field.
struct SearchScopes {
    bool libraries = true;
    bool events = true;
    bool projects = true;
    bool media = true;
    bool comments = true;
    bool exports = true;
    bool operator==(const SearchScopes&) const = default;
};

// The application's preferences as typed values over the user defaults,
// under the keys the catalogue has always been kept with. registerDefaults()
// must run before the catalogue is loaded: events read their warning and
// render-thumbnail keys when they are made.
class Preferences {
public:
    // Registered at start-up.
    static inline const QString ProportionalBars = QStringLiteral("proportionalBars");
    static inline const QString FilterOpen = QStringLiteral("filterOpen_v2");
    static inline const QString FilterProblem = QStringLiteral("filterProblem_v2");
    static inline const QString FilterOnline = QStringLiteral("filterOnline_v2");
    static inline const QString FilterMissing = QStringLiteral("filterMissing_v2");
    static inline const QString FilterOffline = QStringLiteral("filterOffline_v2");
    static inline const QString FilterLibraries = QStringLiteral("filterLibrariesfilterOffline_v2");
    static inline const QString FilterCaches = QStringLiteral("filterCachesfilterOffline_v2");
    static inline const QString FilterMediaFolders = QStringLiteral("filterMediaFoldersfilterOffline_v2");
    static inline const QString FilterExternalMedia = QStringLiteral("filterExternalMediafilterOffline_v2");
    static inline const QString Grouping = QStringLiteral("grouping");
    static inline const QString SearchLibraries = QStringLiteral("searchLibraries");
    static inline const QString SearchEvents = QStringLiteral("searchEvents");
    static inline const QString SearchProjects = QStringLiteral("searchProjects");
    static inline const QString SearchMedia = QStringLiteral("searchMedia");
    static inline const QString SearchComments = QStringLiteral("searchComments");
    static inline const QString SearchExports = QStringLiteral("searchExports");
    static inline const QString OpenAloneByDefault = QStringLiteral("defaultsOpenAloneByDefault");
    static inline const QString DeleteRenderThumbs = EventInstance::DeleteRenderThumbsDefault;
    static inline const QString DisplayYellowTriangle = EventInstance::DisplayYellowTriangleDefault;
    // Read without registration: absent means NO or empty.
    static inline const QString SortedHeader = QStringLiteral("sortedHeader");
    static inline const QString SortedAscending = QStringLiteral("sortedAscending");
    static inline const QString RemoveSourceExplanation = QStringLiteral("removeSourceExplanation");
    static inline const QString DontWarnBeforeCopy = QStringLiteral("dontWarnBeforeCopy");
    static inline const QString ShowShared = QStringLiteral("showShared");
    static inline const QString ShowFlow = QStringLiteral("showFlow");
    static inline const QString WelcomeAgreed = QStringLiteral("welcomeAgreed");
    static inline const QString AddPanelFolder = QStringLiteral("addPanelFolder");

    explicit Preferences(platform::UserDefaults& defaults);
    // Over the standard user defaults.
    Preferences();
    platform::UserDefaults& defaults() const { return m_defaults; }

    // The twenty registered keys with their defaults.
    static QVariantMap registeredDefaults();
    void registerDefaults();

    bool proportionalBars() const;
    void setProportionalBars(bool proportional);
    DisplayFilters filters() const;
    void setFilters(const DisplayFilters& filters);
    SearchScopes searchScopes() const;
    void setSearchScopes(const SearchScopes& scopes);
    bool openAloneByDefault() const;
    void setOpenAloneByDefault(bool alone);
    bool deleteRenderThumbs() const;
    void setDeleteRenderThumbs(bool count);
    bool displayYellowTriangle() const;
    void setDisplayYellowTriangle(bool display);

    // The sort key ("displayName", "lastModified", "totalSizeForSort",
    // "potentialGainForSort"); empty when none was chosen.
    QString sortedHeader() const;
    bool sortedAscending() const;
    void setSort(const QString& key, bool ascending);
    bool removeSourceExplanation() const;
    void setRemoveSourceExplanation(bool shown);
    bool dontWarnBeforeCopy() const;
    void setDontWarnBeforeCopy(bool dontWarn);
    bool showShared() const;
    void setShowShared(bool show);
    bool showFlow() const;
    void setShowFlow(bool show);
    bool welcomeAgreed() const;
    void setWelcomeAgreed(bool agreed);
    // The folder the add panel showed when the user last chose in it.
    QString addPanelFolder() const;
    void setAddPanelFolder(const QString& folder);

    // Calls fn on the context's thread after each change of the key.
    platform::ObserverToken observe(const QString& key, QObject* context, std::function<void()> fn);

private:
    bool boolValue(const QString& key) const;
    void set(const QString& key, const QVariant& value);

    platform::UserDefaults& m_defaults;
};

} // namespace qy
