#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace qy::platform {
namespace {

constexpr int kTimeoutMs = 3000;

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), m_folder(folder) { }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketName() const
{
    // Per user and per catalogue folder, short enough for a socket path.
    const QByteArray folder = QDir(m_folder).absolutePath().toUtf8();
    return QStringLiteral("quillory-%1-%2")
        .arg(getuid())
        .arg(QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(16)));
}

bool SingleInstance::claim(const QStringList& arguments)
{
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral("Quillory.lock")));
    m_lock->setStaleLockTime(0); // a lock left by a dead process is taken over
    if (m_lock->tryLock(0)) {
        QLocalServer::removeServer(socketName());
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    QDataStream in(socket);
                    in.startTransaction();
                    QStringList received;
                    in >> received;
                    if (!in.commitTransaction())
                        return;
                    socket->write("ok");
                    socket->flush();
                    emit argumentsReceived(received);
                });
            }
        });
        m_server->listen(socketName());
        return true;
    }
    // A lock that cannot be written at all (a read-only folder) is not
    // another copy: go on, the catalogue reports what it cannot do.
    if (m_lock->error() != QLockFile::LockFailedError)
        return true;
    // The running copy may still be starting: try for a while.
    QLocalSocket socket;
    for (int attempt = 0; attempt < 30; ++attempt) {
        socket.connectToServer(socketName());
        if (socket.waitForConnected(100))
            break;
        usleep(100'000);
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    socket.write(message);
    socket.waitForBytesWritten(kTimeoutMs);
    socket.waitForReadyRead(kTimeoutMs);
    return false;
}

} // namespace qy::platform
