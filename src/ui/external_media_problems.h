#pragma once

#include "foundation/attributed_string.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qy {

class EventInstance;
class LibraryInstance;
struct MediaLinkInfo;

// What is wrong with the media of a library or an event, by the code that its
// problem view's links carry.
enum class MediaProblemType {
    OpenElsewhere = 0, // the library is open, possibly on another machine
    PresentOnline = 1, // external originals present on an online disk (no line)
    OfflineWithOptimized = 2,
    OfflineWithoutOptimized = 3,
    MissingWithOptimized = 4,
    MissingWithoutOptimized = 5,
    MissingInternal = 6, // internal originals missing, optimized media used instead
    InternalLegacy = 7,
    ExternalLegacy = 8,
    LegacyHelp = 9, // the help link inside the legacy lines
    LegacyRescan = 10,
};

// The value a problem link hands back when clicked.
struct MediaProblemLink {
    MediaProblemType type = MediaProblemType::OpenElsewhere;
    QString volume; // the disk's name; empty for internal files
    QStringList paths;
    bool showInFinder = false;
    std::shared_ptr<LibraryInstance> library; // open-elsewhere and rescan links
};

// One line of the problem view: a pictogram and a sentence with its link.
struct MediaProblemLine {
    MediaProblemType type = MediaProblemType::OpenElsewhere;
    QString image;
    bool imageHidden = false; // keeps the text in line with the others
    AttributedString text;
};

// Collects the problems of a library (its events) or of one event into
// lines, in display order: open elsewhere, internal originals missing,
// external originals offline or missing (with or without usable optimized
// copies), legacy media, and the rescan line. Files on different disks are
// kept apart by disk, never merged because two disks bear the same name;
// the lines of one kind come in the order of the disks' names.
class MediaProblemCollector {
public:
    static std::vector<MediaProblemLine> lines(const std::shared_ptr<LibraryInstance>& library);
    static std::vector<MediaProblemLine> lines(const std::shared_ptr<EventInstance>& event);

    // The file-list sheet's title and detail for a link of types 1 to 8.
    static QString fileListTitle(MediaProblemType type, const QString& volume);
    static QString fileListDetail(MediaProblemType type, const QString& volume);
    // What the file-list sheet shows for a link of types 1 to 8.
    static std::shared_ptr<const MediaLinkInfo> fileList(const MediaProblemLink& link);

    // The vendor's page on legacy media formats.
    static QUrl legacyHelpPage();
};

// The content of the external-media popup of a row: a column of problem
// lines, each a pictogram and a sentence ending in a link. It reads its item
// once, when it is made, and keeps the item weakly.
class ExternalMediaProblemsView : public QWidget {
    Q_OBJECT

public:
    explicit ExternalMediaProblemsView(const std::shared_ptr<LibraryInstance>& library, QWidget* parent = nullptr);
    explicit ExternalMediaProblemsView(const std::shared_ptr<EventInstance>& event, QWidget* parent = nullptr);

    int lineCount() const { return m_lineCount; }

    // The open-elsewhere alert, as a sheet on the window: "Try to Open in
    // FCPX" hands the library's path to open (Final Cut Pro when it is
    // installed); without Final Cut Pro the alert only explains.
    static void proposeOpen(QWidget* window, const std::shared_ptr<LibraryInstance>& library,
                            std::function<void(const QString& path)> open = {});

signals:
    // A link of types 1 to 8: the files to list.
    void fileListRequested(std::shared_ptr<const qy::MediaLinkInfo> list);
    void openProposed(std::shared_ptr<qy::LibraryInstance> library);
    void helpRequested(const QUrl& page);
    void legacyRescanRequested(std::shared_ptr<qy::LibraryInstance> library);

private:
    void build(const std::vector<MediaProblemLine>& lines);
    void linkClicked(const QVariant& value);

    int m_lineCount = 0;
};

} // namespace qy

Q_DECLARE_METATYPE(qy::MediaProblemLink)
