#pragma once

#include "platform/recent_documents.h"

#include <QObject>
#include <QString>

#include <memory>

namespace qy {

namespace platform {
class OperationQueue;
}

// The library bundles given to the application (added, opened with it,
// made by a copy), among the desktop's recent files under Quillory's name.
// The list is written off the main thread, one change after the other in
// the order asked; a list that cannot be read or written is only logged.
class RecentLibraries : public QObject {
    Q_OBJECT
public:
    static inline const QString ApplicationName = QStringLiteral("Quillory");

    explicit RecentLibraries(
        const QString& listPath = platform::RecentDocuments::defaultPath(), QObject* parent = nullptr);
    // Lets the changes asked for reach the disk (for a short while at most).
    ~RecentLibraries() override;

    void record(const QString& bundlePath);
    // A bundle renamed or moved: Quillory's entry goes with it.
    void follow(const QString& formerPath, const QString& bundlePath);
    // Takes Quillory's entries out of the list; other applications' stay.
    void forgetAll();

private:
    platform::RecentDocuments m_list;
    std::unique_ptr<platform::OperationQueue> m_queue;
};

} // namespace qy
