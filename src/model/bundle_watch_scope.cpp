#include "model/bundle_watch_scope.h"

#include "model/bundle_layout.h"

namespace qy::BundleWatchScope {

bool watches(QStringView relativeFolder)
{
    const qsizetype first = relativeFolder.indexOf(QLatin1Char('/'));
    // An event, or another folder of the bundle, is watched.
    return first < 0 || watchesInEvent(relativeFolder.mid(first + 1));
}

bool watchesInEvent(QStringView inEvent)
{
    const qsizetype second = inEvent.indexOf(QLatin1Char('/'));
    if (second < 0)
        return true; // a project, or a media folders' parent
    if (inEvent.indexOf(QLatin1Char('/'), second + 1) >= 0)
        return false;
    using namespace BundleLayout;
    return inEvent.left(second) == SharedItems || inEvent == RenderHighQualityMedia || inEvent == RenderPeaksData
        || inEvent == RenderThumbnailMedia || inEvent == TranscodedHighQualityMedia || inEvent == TranscodedProxyMedia
        || inEvent == OpticalFlow;
}

} // namespace qy::BundleWatchScope
