/*
 * Refuses an empty path, then leaves reading and writing to the platform layer, on the caller's
 * thread or, for reads with a completion, on a shared queue.
 */
#include "model/finder_comments.h"

#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "platform/xattr.h"

namespace qy {

namespace {

platform::OperationQueue& commentQueue()
{
    // Made on the first call and shared by later ones, so the limit of three spans all callers.
    static platform::OperationQueue queue(QStringLiteral("Finder comments"), 3);
    return queue;
}

} // namespace

Result<QString> FinderComments::commentForFile(const QString& path)
{
    if (path.isEmpty())
        return Result<QString>::failure(QStringLiteral("No file to read the comment of"));
    return platform::finderComment(path);
}

void FinderComments::commentForFile(const QString& path, std::function<void(const Result<QString>&)> completion)
{
    commentQueue().addOperation([path, completion = std::move(completion)](platform::Operation&) {
        // An empty path fails here too, so that error also arrives through the completion.
        Result<QString> comment = commentForFile(path);
        platform::onMain([completion, comment = std::move(comment)] { completion(comment); });
    });
}

Status FinderComments::setComment(const QString& text, const QString& path)
{
    if (path.isEmpty())
        return Status::failure(QStringLiteral("No file to comment"));
    return platform::setFinderComment(path, text);
}

} // namespace qy
