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
    using namespace BundleLayout;
    const auto holdsRenderItems = [](QStringView folder) {
        return folder == RenderHighQualityMedia || folder == RenderPeaksData || folder == RenderThumbnailMedia;
    };
    const qsizetype second = inEvent.indexOf(QLatin1Char('/'));
    if (second < 0)
        return true; // a project, or a media folders' parent
    const qsizetype third = inEvent.indexOf(QLatin1Char('/'), second + 1);
    if (third >= 0) // a render item's own folder, nothing deeper
        return inEvent.indexOf(QLatin1Char('/'), third + 1) < 0 && holdsRenderItems(inEvent.left(third));
    return inEvent.left(second) == SharedItems || holdsRenderItems(inEvent) || inEvent == TranscodedHighQualityMedia
        || inEvent == TranscodedProxyMedia || inEvent == OpticalFlow;
}

} // namespace qy::BundleWatchScope
