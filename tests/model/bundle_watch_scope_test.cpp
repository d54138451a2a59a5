/*
 * Checks which folders inside a bundle are worth watching, given as paths relative to the bundle.
 * The answer depends on depth and on exact folder names, so the table pairs each accepted path
 * with near misses.
 */
#include "model/bundle_watch_scope.h"

#include <QString>
#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(BundleWatchScope, WatchesDownToTheFoldersOfTheMediaKindsAndTheirItems)
{
    // Any folder on the first level passes, and so do those directly in an event. On the third
    // level only known media folders pass. A fourth level passes only below the render folders:
    // "Peaks Data/0123ABCD" is watched, "Proxy Media/Sub" is not.
    const struct {
        // Names are compared whole and with their case, so "High Quality Media Old" and the
        // small-letter spelling fail.
        const char* folder;
        bool watched;
    } cases[] = {
        { "Event", true },
        { "__Temp", true },
        { "Event/Project", true },
        { "Event/Original Media", true },
        { "Event/Render Files", true },
        { "Event/Render Files/High Quality Media", true },
        { "Event/Render Files/Peaks Data", true },
        { "Event/Render Files/Thumbnail Media", true },
        { "Event/Transcoded Media/High Quality Media", true },
        { "Event/Transcoded Media/Proxy Media", true },
        { "Event/Analysis Files/Optical Flow", true },
        { "Event/Shared Items/Share", true },
        // The render and thumbnail items' own folders, with their frames.
        { "Event/Render Files/High Quality Media/0123ABCD", true },
        { "Event/Render Files/Thumbnail Media/0123ABCD", true },
        { "Event/Render Files/Peaks Data/0123ABCD", true },
        // Anything deeper.
        { "Event/Render Files/High Quality Media/0123ABCD/Sub", false },
        { "Event/Render Files/Sub/0123ABCD", false },
        { "Event/Transcoded Media/Proxy Media/Sub", false },
        { "Event/Analysis Files/Optical Flow/Sub", false },
        { "Event/Shared Items/Share/Sub", false },
        // Other folders of the event's folders, and look-alikes.
        { "Event/Original Media/Sub", false },
        { "Event/Project/Render Files", false },
        { "Event/Analysis Files/Color", false },
        { "Event/Render Files/High Quality Media Old", false },
        { "Event/render files/high quality media", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BundleWatchScope::watches(QString::fromUtf8(c.folder)), c.watched) << c.folder;
}

} // namespace
} // namespace qy
