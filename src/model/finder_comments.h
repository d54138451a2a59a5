#pragma once

#include "platform/result.h"

#include <QString>

#include <functional>

namespace qy {

// The comments that the file manager shows for libraries and events (the
// freedesktop attribute "user.xdg.comment"). Reads may run on any thread;
// background reads run on the comments queue, at most three at a time.
class FinderComments {
public:
    // The comment of the file or folder; empty when it has none. An error
    // when it cannot be read: callers then keep what they knew.
    static Result<QString> commentForFile(const QString& path);

    // Reads on the comments queue; the completion runs on the main thread
    // with the answer.
    static void commentForFile(const QString& path, std::function<void(const Result<QString>&)> completion);

    // Writes the comment (an empty text removes it).
    static Status setComment(const QString& text, const QString& path);
};

} // namespace qy
