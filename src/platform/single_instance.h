#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace qy::platform {

// One running copy of the application per catalogue. The first copy holds a
// lock in the data folder and listens on a local socket; a later one finds
// the lock taken, hands its arguments to the first over the socket and is
// told to exit, so no second copy ever opens the same catalogue.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock lives (the catalogue's folder).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens (true: this is the first copy), or hands
    // arguments to the running copy (false: exit now). When the running copy
    // cannot be reached the answer is false too: a catalogue is never opened
    // twice.
    bool claim(const QStringList& arguments);

signals:
    // A later copy was started with these arguments.
    void argumentsReceived(const QStringList& arguments);

private:
    QString socketName() const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace qy::platform
