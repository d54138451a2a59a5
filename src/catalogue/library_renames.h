#pragma once

#include "platform/result.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace qy {

class LibraryInstance;

// The renames of libraries typed in their rows, run so that the window never
// waits for a disk: what the library's state and the name itself refuse is
// refused at once; the disk's checks and the rename run in the background.
// Meanwhile the library is busy with its rename and keeps its name; a disk
// that has not answered within the patience delay is told (stillWaiting),
// and the result comes once the disk answers, however late.
//
// Main thread.
class LibraryRenames : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPatienceMs = 5000;
    // The texts shown beside a library while it is renamed.
    static QString renamingText() { return tr("Renaming..."); }
    static QString notAnsweringText()
    {
        return tr("The disk is not answering. The name changes once it does.");
    }

    explicit LibraryRenames(QObject* parent = nullptr);

    // Starts renaming the library to the typed name (started follows). A
    // name that leaves the library as it is starts nothing; a refusal that
    // needs no disk comes back at once with its reason.
    Status start(const std::shared_ptr<LibraryInstance>& library, const QString& typed);
    // Renames started whose disk has not answered yet.
    int runningCount() const { return int(m_running.size()); }
    void setPatience(int milliseconds) { m_patienceMs = milliseconds; }

signals:
    void started(std::shared_ptr<qy::LibraryInstance> library);
    // The disk has not answered within the patience delay.
    void stillWaiting(std::shared_ptr<qy::LibraryInstance> library);
    // The disk answered: renamed, or refused with the reason. formerName and
    // formerPath are the library's name and bundle when the rename began.
    void ended(std::shared_ptr<qy::LibraryInstance> library, const QString& formerName, const qy::Status& result,
               const QString& formerPath);

private:
    void end(const std::shared_ptr<LibraryInstance>& library, const QString& formerName, const Status& result,
             const QString& formerPath);

    int m_patienceMs = DefaultPatienceMs;
    quint64 m_lastId = 0;
    // Each library's rename under way: a patience timer of an earlier rename
    // of the library knows by the number that it is not this one's.
    std::map<const LibraryInstance*, quint64> m_running;
};

} // namespace qy
