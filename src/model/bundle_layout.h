#pragma once

#include <QString>

// Names of what the model reads in Final Cut Pro's bundles. Final Cut Pro
// writes them; the model only reads them (and removes generated media when
// asked to clean).
namespace qy::BundleLayout {

inline const QString LibraryExtension = QStringLiteral("fcpbundle");
inline const QString CacheExtension = QStringLiteral("fcpcache");

// Inside a library bundle.
inline const QString SettingsPlist = QStringLiteral("Settings.plist");
inline const QString SettingsLibraryID = QStringLiteral("libraryID");
inline const QString SettingsCacheFolderName = QStringLiteral("cacheFolderName");
inline const QString SettingsCacheLocation = QStringLiteral("cacheLocation");
inline const QString SettingsMediaLocation = QStringLiteral("mediaLocation");
inline const QString LockFile = QStringLiteral(".lock");
inline const QString SyncMarker = QStringLiteral("__Sync__");
inline const QString LockInfoPlist = QStringLiteral(".lock-info");
inline const QString LockInfoText = QStringLiteral(".lockinfo");
inline const QString LockInfoUser = QStringLiteral("user");
inline const QString LockInfoHostname = QStringLiteral("hostname");
inline const QString KwenMarker = QStringLiteral(".kwen");
inline const QString CurrentVersionPlist = QStringLiteral("CurrentVersion.plist");

// The database whose presence makes a direct subfolder an event (of a
// library) or a project (of an event).
inline const QString EventDatabase = QStringLiteral("CurrentVersion.fcpevent");

// Inside an event folder.
inline const QString RenderFiles = QStringLiteral("Render Files");
inline const QString RenderHighQualityMedia = QStringLiteral("Render Files/High Quality Media");
inline const QString RenderPeaksData = QStringLiteral("Render Files/Peaks Data");
inline const QString RenderThumbnailMedia = QStringLiteral("Render Files/Thumbnail Media");
inline const QString TranscodedMedia = QStringLiteral("Transcoded Media");
inline const QString TranscodedHighQualityMedia = QStringLiteral("Transcoded Media/High Quality Media");
inline const QString TranscodedProxyMedia = QStringLiteral("Transcoded Media/Proxy Media");
inline const QString AnalysisFiles = QStringLiteral("Analysis Files");
inline const QString OpticalFlow = QStringLiteral("Analysis Files/Optical Flow");
inline const QString SharedItems = QStringLiteral("Shared Items");
inline const QString ShareStatusPlist = QStringLiteral("ShareStatus.plist");
inline const QString OriginalMedia = QStringLiteral("Original Media");

// Inside a cache bundle.
inline const QString CacheInfoPlist = QStringLiteral("Info.plist");
inline const QString CacheLibraryFileID = QStringLiteral("libraryFileID");
inline const QString CacheLibraryID = QStringLiteral("libraryID");

// A linked original inside a folder inside this folder belongs to an external
// media folder.
inline const QString ExternalOriginalMediaFolder = QStringLiteral("Final Cut Original Media");

} // namespace qy::BundleLayout
