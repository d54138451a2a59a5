/*
 * Collects the media problems of a library or an event, words them as lines with links, and shows
 * those lines in a view. collectEvent sorts each event's files into lists by problem and disk,
 * linesFor words them in a fixed order, and the view makes a row for each line. Each link carries
 * a MediaProblemLink with what a click needs, so linkClicked just reads its type and emits the
 * matching signal, without going back to the model. proposeOpen asks whether to open a library
 * that seems to be in use.
 */
#include "ui/external_media_problems.h"

#include "foundation/attributed_format.h"
#include "foundation/block_alert.h"
#include "model/bundle_layout.h"
#include "model/cache_instance.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_link_info.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"
#include "platform/final_cut_app.h"
#include "ui/clickable_text_field.h"
#include "ui/link_text.h"
#include "ui/named_images.h"
#include "ui/text_styling.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace qy {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ExternalMediaProblems", text);
}

// The files of one kind of problem on one disk. Disks are told apart by
// identity; two disks of the same name make two entries.
struct DiskFiles {
    // Compared, never followed. Null stands for files whose disk is not known; they share one
    // entry.
    const Volume* volume = nullptr;
    QString name;
    QStringList paths;
    QSet<QString> known;

    void add(const QString& path)
    {
        if (!known.contains(path)) {
            known.insert(path);
            paths.append(path);
        }
    }
};

class FilesByDisk {
public:
    void add(const std::shared_ptr<Volume>& volume, const QString& name, const QString& path)
    {
        auto found = std::find_if(m_disks.begin(), m_disks.end(),
                                  [&](const DiskFiles& disk) { return disk.volume == volume.get(); });
        if (found == m_disks.end()) {
            m_disks.push_back(DiskFiles { volume.get(), name, {}, {} });
            // push_back may move the entries, which makes the old iterator invalid, so it is taken
            // anew from the end.
            found = m_disks.end() - 1;
        }
        found->add(path);
    }
    bool isEmpty() const { return m_disks.empty(); }
    // In the order of the disks' names (stable between showings).
    std::vector<DiskFiles> sorted() const
    {
        std::vector<DiskFiles> disks = m_disks;
        std::stable_sort(disks.begin(), disks.end(), [](const DiskFiles& a, const DiskFiles& b) {
            return QString::localeAwareCompare(a.name, b.name) < 0;
        });
        return disks;
    }

private:
    std::vector<DiskFiles> m_disks;
};

// The files of all events given, gathered before any wording. Paths are checked for repeats across
// events, save for internalLegacy, whose paths contain the event's own folder and so differ
// between events. The external lists are split by disk because each disk gets its own line.
struct Collected {
    QStringList missingInternal;
    QSet<QString> missingInternalKnown;
    QStringList internalLegacy;
    FilesByDisk present, offlineWithHQ, offlineWithoutHQ, missingWithHQ, missingWithoutHQ, externalLegacy;
};

// Adds one event's files to the lists and may be called for several events in turn. An external
// file lands in one of the present, missing or offline lists, and in externalLegacy as well when
// it is a legacy file.
void collectEvent(const EventInstance& event, Collected& collected)
{
    const EventExternalMedia& media = event.externalMedia();
    for (const QString& path : media.hqMediaWithoutOriginalsPaths()) {
        if (!collected.missingInternalKnown.contains(path)) {
            collected.missingInternalKnown.insert(path);
            collected.missingInternal.append(path);
        }
    }
    // Full paths, so the list can show and reveal the files of every event.
    const QString originals = QDir::cleanPath(event.fullPath() + QLatin1Char('/') + BundleLayout::OriginalMedia);
    for (const QString& leaf : event.legacyOriginalLeafnames())
        collected.internalLegacy.append(originals + QLatin1Char('/') + leaf);

    const OptimizedMediaRecords optimized = media.hqMediaWithoutInternalOriginal();
    for (const std::shared_ptr<ExternalFileReference>& reference : media.references(ExternalFileType::Original)) {
        const std::shared_ptr<PhysicalExternalFile> file = reference->physicalFile();
        const QString path = file ? file->fullPath() : QString();
        // Without a path there is nothing to list or reveal; this also covers a reference with no
        // physical file, so file is not null below.
        if (path.isEmpty())
            continue;
        const std::shared_ptr<PhysicalGroup> group = file->physicalGroup();
        const std::shared_ptr<Volume> volume = group ? group->volume() : nullptr;
        const QString name = volume ? volume->displayName() : QString();
        // A file without a group or volume counts as offline, under an empty disk name.
        const bool online = volume && volume->online();
        const bool present = online && !file->missing();
        // Records are looked up by the name without its last suffix: "clip.01.mov" is sought as
        // "clip.01".
        const OptimizedMediaRecord* record = optimized.find(QFileInfo(reference->internalLeafName()).completeBaseName());
        // An unknown answer counts as no, so a line does not promise Optimized Media that may not
        // be there.
        const bool hq = record && record->hqAccessible().value_or(false);
        // A file gone from an online disk but with usable Optimized Media goes to missingWithHQ;
        // the same file on an offline disk goes to offlineWithHQ, whatever missing() says.
        FilesByDisk& files = present ? collected.present
                             : online ? (hq ? collected.missingWithHQ : collected.missingWithoutHQ)
                                      : (hq ? collected.offlineWithHQ : collected.offlineWithoutHQ);
        files.add(volume, name, path);
        if (reference->isLegacy())
            collected.externalLegacy.add(volume, name, path);
    }
}

QVariant linkValue(const MediaProblemLink& link)
{
    // The type stored here must be the one linkClicked takes out; QVariant gives back a default
    // value for another type.
    return QVariant::fromValue(link);
}

// A sentence, a blank and its "(See file)" or "(See list)" link.
MediaProblemLine fileLine(MediaProblemType type, const QString& image, const QString& volume,
                          const AttributedString& singular, const AttributedString& plural, const QStringList& paths,
                          bool showInFinder = false)
{
    // A copy, so the caller's sentences stay as they are. Callers pass at least one path; with
    // three, the plural sentence and "(See list)" are taken.
    AttributedString text = paths.size() == 1 ? singular : plural;
    text.append(QStringLiteral(" "));
    text.append(LinkStrings::link(paths.size() == 1 ? tr("(See file)") : tr("(See list)"),
                                  linkValue(MediaProblemLink { type, volume, paths, showInFinder, nullptr })));
    return MediaProblemLine { type, image, false, text };
}

MediaProblemLine diskLine(MediaProblemType type, const QString& image, const DiskFiles& disk, const char* singular,
                          const char* plural)
{
    // In the singular text %1 is the disk; in the plural one %1 is the count and %2 the disk, so
    // three files on "Raid" give 3 and Raid. One arg call fills both in a single pass, which
    // leaves a % in a disk's name alone.
    return fileLine(type, image, disk.name, AttributedString(tr(singular).arg(disk.name)),
                    AttributedString(tr(plural).arg(QString::number(disk.paths.size()), disk.name)), disk.paths);
}

// The words of the help link inside the legacy lines: the text shown for the
// keys "legacy1" (one file) and "legacyx" (several).
AttributedString legacyHelpLink(const char* key)
{
    // The key is the disambiguation of the translation, so one and several files can have
    // different word forms; with no translation both read "legacy".
    const QString words = QCoreApplication::translate("ExternalMediaProblems", "legacy", key);
    return LinkStrings::link(words, linkValue(MediaProblemLink { MediaProblemType::LegacyHelp, {}, {}, false, nullptr }));
}

// Collects from the events given and words the result. The order is fixed: in use elsewhere,
// missing internal files, external files with Optimized Media, those without, then legacy files
// and the rescan offer. library must not be null when showOpenLine is set, since it is read there;
// the open and rescan links also carry it.
std::vector<MediaProblemLine> linesFor(const std::vector<std::shared_ptr<EventInstance>>& events,
                                       const std::shared_ptr<LibraryInstance>& library, bool showOpenLine)
{
    Collected collected;
    for (const std::shared_ptr<EventInstance>& event : events)
        collectEvent(*event, collected);

    std::vector<MediaProblemLine> lines;
    if (showOpenLine) {
        // With one of the two empty, the sentence would have a hole, so the general wording is
        // used.
        const QString by = library->openBy(), on = library->openOn();
        AttributedString text(!by.isEmpty() && !on.isEmpty()
                                  ? tr("The library seems to be used by %1 on %2. ").arg(by, on)
                                  : tr("Currently open in FCPX. "));
        text.append(QStringLiteral(" "));
        text.append(LinkStrings::link(tr("Not the case?"),
                                      linkValue(MediaProblemLink { MediaProblemType::OpenElsewhere, {}, {}, false, library })));
        lines.push_back(MediaProblemLine { MediaProblemType::OpenElsewhere, QStringLiteral("picto-open"), false, text });
    }
    if (!collected.missingInternal.isEmpty()) {
        lines.push_back(fileLine(
            MediaProblemType::MissingInternal, QStringLiteral("picto-attention"), QString(),
            AttributedString(tr("1 missing internal media file. Final Cut will use the Optimized Media.")),
            AttributedString(tr("%1 missing internal media files. Final Cut will use the Optimized Media.")
                                 .arg(collected.missingInternal.size())),
            collected.missingInternal));
    }
    // One line per disk: files on two offline disks make two lines. An empty list gives none.
    for (const DiskFiles& disk : collected.offlineWithHQ.sorted())
        lines.push_back(diskLine(MediaProblemType::OfflineWithOptimized, QStringLiteral("picto-attention"), disk,
                                 "1 external original media file on \"%1\", currently offline. Final Cut will use the Optimized Media.",
                                 "%1 external original media files on \"%2\", currently offline. Final Cut will use the Optimized Media."));
    for (const DiskFiles& disk : collected.missingWithHQ.sorted())
        lines.push_back(diskLine(MediaProblemType::MissingWithOptimized, QStringLiteral("picto-attention"), disk,
                                 "1 missing external original media file on \"%1\". Final Cut will use the Optimized Media.",
                                 "%1 missing external original media files on \"%2\". Final Cut will use the Optimized Media."));
    for (const DiskFiles& disk : collected.offlineWithoutHQ.sorted())
        lines.push_back(diskLine(MediaProblemType::OfflineWithoutOptimized, QStringLiteral("picto-alerte"), disk,
                                 "1 external original media file on \"%1\", currently offline.",
                                 "%1 external original media files on \"%2\", currently offline."));
    for (const DiskFiles& disk : collected.missingWithoutHQ.sorted())
        lines.push_back(diskLine(MediaProblemType::MissingWithoutOptimized, QStringLiteral("picto-alerte"), disk,
                                 "1 missing external original media file on \"%1\".",
                                 "%1 missing external original media files on \"%2\"."));

    const QTextCharFormat plain;
    if (!collected.internalLegacy.isEmpty()) {
        const qsizetype count = collected.internalLegacy.size();
        lines.push_back(fileLine(
            MediaProblemType::InternalLegacy, QStringLiteral("picto-alerte-red"), QString(),
            attributedStringWithFormat(tr("1 internal %@ media file."), plain, plain, legacyHelpLink("legacy1")),
            attributedStringWithFormat(tr("%ld internal %@ media files."), plain, plain, count, legacyHelpLink("legacyx")),
            collected.internalLegacy, true));
    }
    // Files already named above as missing or offline can come up again here, because collectEvent
    // adds legacy files to both lists.
    for (const DiskFiles& disk : collected.externalLegacy.sorted()) {
        const qsizetype count = disk.paths.size();
        lines.push_back(fileLine(MediaProblemType::ExternalLegacy, QStringLiteral("picto-alerte-red"), disk.name,
                                 attributedStringWithFormat(tr("1 external %@ media file on \"%@\"."), plain, plain,
                                                            legacyHelpLink("legacy1"), disk.name),
                                 attributedStringWithFormat(tr("%ld external %@ media files on \"%@\"."), plain, plain,
                                                            count, legacyHelpLink("legacyx"), disk.name),
                                 disk.paths, true));
    }
    // A single offer, whether one or both kinds were found. The line names an image but hides it,
    // so that the text stays in line with the rows above.
    if (!collected.internalLegacy.isEmpty() || !collected.externalLegacy.isEmpty()) {
        const AttributedString text = LinkStrings::link(
            tr("Rescan this library for legacy files"),
            linkValue(MediaProblemLink { MediaProblemType::LegacyRescan, {}, {}, false, library }));
        lines.push_back(MediaProblemLine { MediaProblemType::LegacyRescan, QStringLiteral("picto-alerte-red"), true, text });
    }
    return lines;
}

} // namespace

// Gives no lines for a null library. The events are collected together, so an external file that
// two of them use on the same disk is counted once.
std::vector<MediaProblemLine> MediaProblemCollector::lines(const std::shared_ptr<LibraryInstance>& library)
{
    if (!library)
        return {};
    // A cache bundle is never open on its own.
    const bool showOpen = !dynamic_cast<const CacheInstance*>(library.get()) && library->openState();
    return linesFor(library->events(), library, showOpen);
}

std::vector<MediaProblemLine> MediaProblemCollector::lines(const std::shared_ptr<EventInstance>& event)
{
    if (!event)
        return {};
    // Whether the library is open concerns the library, not one event, so that line is left out;
    // the library is still needed for the rescan link.
    return linesFor({ event }, event->library(), false);
}

// The internal types and ExternalLegacy do not use volume. Files with and without Optimized Media
// share a title, and fileListDetail tells them apart. Types that open no list, such as LegacyHelp,
// give an empty text.
QString MediaProblemCollector::fileListTitle(MediaProblemType type, const QString& volume)
{
    switch (type) {
    case MediaProblemType::PresentOnline:
        return tr("External Media Files on \"%1\"").arg(volume);
    case MediaProblemType::OfflineWithOptimized:
    case MediaProblemType::OfflineWithoutOptimized:
        return tr("Missing Original Media Files: \"%1\" is off-line").arg(volume);
    case MediaProblemType::MissingWithOptimized:
    case MediaProblemType::MissingWithoutOptimized:
        return tr("Missing Original Media Files on \"%1\"").arg(volume);
    case MediaProblemType::MissingInternal:
        return tr("Missing Original Internal Media Files");
    case MediaProblemType::InternalLegacy:
        return tr("Internal Legacy Media Files");
    case MediaProblemType::ExternalLegacy:
        return tr("External Legacy Media Files");
    default:
        return {};
    }
}

// Takes the same types as fileListTitle; here the Optimized pairs differ, because what becomes of
// the files differs: Optimized Media is used, or they are listed as off-line.
QString MediaProblemCollector::fileListDetail(MediaProblemType type, const QString& volume)
{
    switch (type) {
    case MediaProblemType::PresentOnline:
        return tr("\"%1\" is currently on-line.").arg(volume);
    case MediaProblemType::OfflineWithOptimized:
        return tr("The following files seem to be missing because \"%1\" is currently off-line.\nFCPX will use the "
                  "Optimized Media files unless it can locate them elsewhere.")
            .arg(volume);
    case MediaProblemType::OfflineWithoutOptimized:
        return tr("The following files seem to be missing because \"%1\" is currently off-line.\nFCPX will list them "
                  "as \"off-line\" unless it can locate them elsewhere.")
            .arg(volume);
    case MediaProblemType::MissingWithOptimized:
        return tr("The following files on \"%1\" seem to be missing.\nFCPX will use the Optimized Media files unless "
                  "it can locate them elsewhere.")
            .arg(volume);
    case MediaProblemType::MissingWithoutOptimized:
        return tr("The following files on \"%1\" seem to be missing.\nFCPX will list them as \"off-line\" unless it "
                  "can locate them elsewhere.")
            .arg(volume);
    case MediaProblemType::MissingInternal:
        return tr("Some original media files are missing.\nFCPX will use the Optimized media files listed here instead.");
    case MediaProblemType::InternalLegacy:
        return tr("The following media files are no longer compatible with Final Cut Pro X.");
    case MediaProblemType::ExternalLegacy:
        return tr("The following files on \"%1\" are no longer compatible with Final Cut Pro X.").arg(volume);
    default:
        return {};
    }
}

std::shared_ptr<const MediaLinkInfo> MediaProblemCollector::fileList(const MediaProblemLink& link)
{
    auto list = std::make_shared<MediaLinkInfo>();
    list->title = fileListTitle(link.type, link.volume);
    list->detail = fileListDetail(link.type, link.volume);
    list->showInFinder = link.type == MediaProblemType::ExternalLegacy;
    list->allowCopy = false;
    list->filenames = link.paths; // full paths: no folder
    return list;
}

QUrl MediaProblemCollector::legacyHelpPage()
{
    return QUrl(tr("https://support.apple.com/en-us/HT209000"));
}

// ExternalMediaProblemsView

ExternalMediaProblemsView::ExternalMediaProblemsView(const std::shared_ptr<LibraryInstance>& library, QWidget* parent)
    : QWidget(parent)
{
    build(MediaProblemCollector::lines(library));
}

ExternalMediaProblemsView::ExternalMediaProblemsView(const std::shared_ptr<EventInstance>& event, QWidget* parent)
    : QWidget(parent)
{
    build(MediaProblemCollector::lines(event));
}

// Meant to run once per view, from a constructor: it installs the view's layout, and Qt does not
// replace an existing one.
void ExternalMediaProblemsView::build(const std::vector<MediaProblemLine>& lines)
{
    constexpr int ImageSize = 16;
    constexpr int MaximumTextWidth = 600;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(8);
    for (const MediaProblemLine& line : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* image = new QLabel;
        image->setPixmap(namedImage(line.image).pixmap(ImageSize, ImageSize));
        image->setFixedSize(ImageSize, ImageSize);
        // A hidden widget normally gives up its room; keeping it makes the text of each row start
        // at the same place, 3 + 16 + 8 = 27 from the left.
        QSizePolicy keepRoom = image->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        image->setSizePolicy(keepRoom);
        image->setVisible(!line.imageHidden);
        auto* label = new ClickableTextField(line.text);
        // setBaseColor restyles the label and replaces its text colour, so setTextColor has to
        // come after it.
        label->setBaseColor(TextStyling::Grey191);
        label->setTextColor(TextStyling::Grey140);
        label->setPreferredMaxLayoutWidth(MaximumTextWidth);
        connect(label, &ClickableTextField::linkClicked, this, &ExternalMediaProblemsView::linkClicked);
        row->addWidget(image, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        column->addLayout(row);
        ++m_lineCount;
    }
}

void ExternalMediaProblemsView::linkClicked(const QVariant& value)
{
    // The type decides which fields count: the open and rescan links carry a library, the file
    // links carry paths and a disk, and the help link neither.
    const MediaProblemLink link = value.value<MediaProblemLink>();
    switch (link.type) {
    case MediaProblemType::OpenElsewhere:
        emit openProposed(link.library);
        break;
    case MediaProblemType::LegacyHelp:
        emit helpRequested(MediaProblemCollector::legacyHelpPage());
        break;
    case MediaProblemType::LegacyRescan:
        emit legacyRescanRequested(link.library);
        break;
    default:
        emit fileListRequested(MediaProblemCollector::fileList(link));
        break;
    }
}

// Asks in a sheet before opening the library. An open function given by the caller is used as it
// is, otherwise the installed Final Cut Pro is; if there is neither, the sheet merely explains. A
// null library shows nothing.
void ExternalMediaProblemsView::proposeOpen(QWidget* window, const std::shared_ptr<LibraryInstance>& library,
                                            std::function<void(const QString&)> open)
{
    if (!library)
        return;
    const QString by = library->openBy(), on = library->openOn();
    const QString message = !by.isEmpty() && !on.isEmpty() ? tr("The library seems to be used by %1 on %2. ").arg(by, on)
                                                           : tr("Currently open in FCPX. ");
    const QString information
        = tr("If this is the case then it will not be possible to open it.\n\nIf this isn't the case then it probably "
             "wasn't closed properly. To fix the issue you simply need to re-open the library in FCPX, then close it "
             "again.\n");
    if (!open) {
        // The handler keeps its own copy of app, since it runs after this block has ended.
        if (const std::optional<platform::FinalCutApp> app = platform::FinalCutApp::installed())
            open = [app](const QString& path) { app->openLibraries({ path }); };
    }
    if (!open) {
        // Nothing here can open the library: say so instead of offering it.
        showSheetModalForWindow(window, message,
                                information + QLatin1Char('\n') + tr("Final Cut Pro is not installed on this computer."),
                                AlertStyle::Warning, false, QString(), {}, nullptr, nullptr);
        return;
    }
    const QString path = library->fullPath();
    showSheetModalForWindow(window, message, information, AlertStyle::Warning, false, tr("Cancel"),
                            { tr("Try to Open in FCPX") }, [open, path](int, bool) { open(path); }, nullptr);
}

} // namespace qy
