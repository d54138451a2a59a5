/*
 * Presents a library's external originals on one volume as an outline row. The owner fills in the
 * references, the library and the total size, then calls updateUI(), which refreshes the count
 * that the row shows; until then the count lags behind the list. updateRow() draws from these
 * values, and a search sets the flag that infoString() passes on with the media count. The list
 * and the library are guarded by the mutex, while the numbers and flags are atomic and read
 * without it.
 */
#include "model/external_media_group_instance.h"

#include "model/byte_count_format.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/row_view.h"
#include "model/search_condition.h"
#include "model/volume.h"

#include <QCoreApplication>

#include <algorithm>

namespace qy {

namespace {

// These are free functions, so the translation context, the class name, has to be given by hand.
QString tr(const char* text)
{
    return QCoreApplication::translate("ExternalMediaGroupInstance", text);
}

QString volumeName(const std::shared_ptr<Volume>& volume)
{
    return volume ? volume->displayName() : QString();
}

} // namespace

void ExternalMediaGroupInstance::addFileReference(const std::shared_ptr<ExternalFileReference>& reference)
{
    if (!reference)
        return;
    std::lock_guard lock(m_mutex);
    // Compares pointers, not files: two references to the same physical file both stay.
    if (std::find(m_fileReferences.begin(), m_fileReferences.end(), reference) == m_fileReferences.end())
        m_fileReferences.push_back(reference);
}

void ExternalMediaGroupInstance::setFileReferences(std::vector<std::shared_ptr<ExternalFileReference>> references)
{
    // Readers such as updateSearchCondition() use the entries without a null check. The vector is
    // still the caller's copy here, so no lock is needed yet.
    std::erase(references, nullptr);
    std::lock_guard lock(m_mutex);
    m_fileReferences = std::move(references);
}

std::vector<std::shared_ptr<ExternalFileReference>> ExternalMediaGroupInstance::fileReferences() const
{
    std::lock_guard lock(m_mutex);
    // Hands out a copy, so that callers can go through it without the lock; the references in it
    // are still the shared ones.
    return m_fileReferences;
}

void ExternalMediaGroupInstance::updateUI()
{
    std::lock_guard lock(m_mutex);
    m_numFiles = static_cast<int64_t>(m_fileReferences.size());
}

std::shared_ptr<LibraryInstance> ExternalMediaGroupInstance::library() const
{
    std::lock_guard lock(m_mutex);
    return m_library.lock();
}

void ExternalMediaGroupInstance::setLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    std::lock_guard lock(m_mutex);
    m_library = library;
}

QString ExternalMediaGroupInstance::icon() const
{
    if (normalState())
        return QStringLiteral("files");
    return offlineState() ? QStringLiteral("files-disconnected") : QStringLiteral("files-introuvable");
}

QString ExternalMediaGroupInstance::displayName() const
{
    const std::shared_ptr<LibraryInstance> library = this->library();
    // Under its own library the row needs no library name. The short title also serves when the
    // library is gone.
    if (!library || isLinkedToFilteredLibrary())
        return tr("External media files");
    // Both names go in with one arg() call, so a "%2" inside a library's name is not taken for a
    // placeholder.
    return tr("External files for %1 (located on %2)").arg(library->displayName(), volumeName(library->volume()));
}

InfoText ExternalMediaGroupInstance::infoString() const
{
    const QString volume = volumeName(this->volume());
    const int64_t count = numFiles();
    InfoText text;
    // An empty group gets plain text without a link. With 3 files on "Disk A" the text is "on Disk
    // A, " followed by the linked "3 external media".
    if (count == 0) {
        text.append(tr("on %1, %2 external media").arg(volume).arg(count));
        return text;
    }
    auto link = std::make_shared<MediaLinkInfo>();
    link->title = tr("External media");
    link->detail = QStringLiteral("");
    link->showInFinder = true;
    link->refs = fileReferences();
    text.append(tr("on %1, ").arg(volume));
    text.append(tr("%1 external media").arg(count), searchMatchesMediaName(), link);
    return text;
}

QString ExternalMediaGroupInstance::description() const
{
    const std::shared_ptr<LibraryInstance> library = this->library();
    return QStringLiteral("<Media Group Instance: %1 on %2 for %3>")
        .arg(displayName(), fullPath(), library ? library->displayName() : QStringLiteral("(null)"));
}

uint64_t ExternalMediaGroupInstance::gain() const
{
    return 0;
}

uint64_t ExternalMediaGroupInstance::totalSizeForSort() const
{
    // The size last given to setTotalSize(); the group does not add up its references.
    return totalSize();
}

// No field depends on the online state: updateRow() asks for it afresh.
void ExternalMediaGroupInstance::reactToOnlineStatus()
{
}

void ExternalMediaGroupInstance::updateRow(RowView& row)
{
    const bool online = onlineState();
    row.setIcon(icon());
    row.setName(displayName(), false, online);
    row.setInfoText(infoString(), online);
    row.setTotalSize(formatFileByteCount(totalSize()), online);
    // shared_from_this() requires that the group is owned by a shared_ptr.
    row.setBarGraph(std::static_pointer_cast<const ExternalMediaGroupInstance>(shared_from_this()), online);
}

bool ExternalMediaGroupInstance::updateSearchCondition(const SearchCondition& condition)
{
    bool matched = false;
    if (condition.searchMediaFileNames()) {
        // Goes on after the first match, because each matching reference gets its own mark.
        for (const std::shared_ptr<ExternalFileReference>& reference : fileReferences()) {
            if (condition.matches(reference->internalLeafName())) {
                reference->setMatchesSearch(true);
                matched = true;
            }
        }
    }
    m_searchMatchesMediaName = matched;
    // An empty search text lets the group pass without a match. If file names are left out of the
    // search, nothing else does.
    return matched || condition.text().isEmpty();
}

uint64_t ExternalMediaGroupInstance::barGraphTotalSize() const
{
    return totalSize();
}

double ExternalMediaGroupInstance::barGraphKeptPercent(GeneratedMediaKind) const
{
    return 0.0;
}

double ExternalMediaGroupInstance::barGraphDeletedPercent(GeneratedMediaKind) const
{
    return 0.0;
}

} // namespace qy
