/*
 * Gathers what a client sends over loopback into one public buffer, which the accessors parse
 * afresh on each call. The reply is sent from socket signals, so the thread owning the server must
 * run its event loop while the client waits. Before the reply, the buffer may hold only part of
 * the request.
 */
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace qy::test {

// An HTTP server on 127.0.0.1 for one request that keeps what it was sent and
// answers with the given status and body.
class LocalHttpServer {
public:
    LocalHttpServer(int status, QByteArray reply) : m_status(status), m_reply(std::move(reply))
    {
        // With no port given, the system picks a free one, which url() reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                request += socket->readAll();
                const qsizetype headerEnd = request.indexOf("\r\n\r\n");
                // A request may arrive in pieces: with the blank line found at 100 and a
                // Content-Length of 5, the answer waits for 109 bytes.
                if (headerEnd < 0 || request.size() - headerEnd - 4 < contentLength())
                    return;
                socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: "
                              + QByteArray::number(m_reply.size()) + "\r\nConnection: close\r\n\r\n" + m_reply);
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    qsizetype contentLength() const
    {
        const int at = request.toLower().indexOf("content-length: ");
        // 16 is the length of "content-length: "; without that header the body counts as empty.
        return at < 0 ? 0 : request.mid(at + 16, request.indexOf("\r\n", at) - at - 16).toLongLong();
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ": "))
                return line.mid(name.size() + 2).trimmed();
        }
        return {};
    }
    QByteArray body() const { return request.mid(request.indexOf("\r\n\r\n") + 4); }

    QByteArray request;

private:
    QTcpServer m_server;
    int m_status;
    QByteArray m_reply;
};

} // namespace qy::test
