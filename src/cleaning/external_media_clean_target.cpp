/*
 * Works from a description filled in beforehand: its ticked files are either tallied or copied
 * into a request for the external media cleaner. The same test on isOptimized picks the files in
 * both places, so tallies and clean cover the same ones; a change to one test belongs in the other
 * too. The target holds its own copy of the ticks.
 */
#include "cleaning/external_media_clean_target.h"

#include "cleaning/event_clean_target.h"
#include "logging/log.h"

namespace qy {

bool ExternalMediaCleanTarget::canDoClean() const
{
    return m_description.online && (m_description.proxyChosen || m_description.optimizedChosen);
}

void ExternalMediaCleanTarget::addToTallies(CleaningTallies& tallies) const
{
    for (const File& file : m_description.files) {
        if (file.file.isOptimized ? m_description.optimizedChosen : m_description.proxyChosen)
            tallies.addExternalFile({ file.identity, file.size, file.file.isOptimized, file.file.originalStatus });
    }
    if (m_description.proxyChosen || m_description.optimizedChosen)
        tallies.addVolume(m_description.volumeDisplayName, EventCleanTarget::hasTrash(m_description.mediaFolderPath));
}

DisposalReport ExternalMediaCleanTarget::clean(bool deleteCompletely, bool evenIfOriginalIsOffline,
                                               const CleanStop& stop)
{
    if (m_description.kind == Kind::MediaFolder)
        LGLogVerbose("Cleaning library %@", m_description.displayName);
    MediaDisposal disposal(!deleteCompletely && EventCleanTarget::hasTrash(m_description.mediaFolderPath), stop);
    ExternalCleanRequest request;
    request.mediaFolderPath = m_description.mediaFolderPath;
    request.evenIfOriginalIsOffline = evenIfOriginalIsOffline;
    for (const File& file : m_description.files) {
        if (file.file.isOptimized ? m_description.optimizedChosen : m_description.proxyChosen)
            request.files.push_back(file.file);
    }
    ExternalMediaCleaner::clean(request, disposal);
    if (m_description.afterClean)
        disposal.changeValues(m_description.afterClean);
    // The description is a copy, so its ticks are cleared here as well; canDoClean then answers
    // false and a second clean would find no file chosen.
    m_description.proxyChosen = false;
    m_description.optimizedChosen = false;
    return disposal.report();
}

} // namespace qy
