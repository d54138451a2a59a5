#pragma once

#include "common/library_corpus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <cstdio>
#include <map>

#include <sys/mount.h>
#include <unistd.h>

namespace qy::bench {

// Some of the corpus's libraries behind a FUSE mount, standing in for a share
// that another machine writes: bindfs over a folder of the corpus's disk
// ("Share"), mounted on that folder itself, so that the crawl of the disk
// finds each library once, through the share. The libraries keep their
// folders below it, and their links to the footage still lead to the
// corpus's disk. Or any folder shown at another place (mount()). Unmounted,
// and bindfs ended, when it goes.
class FuseShare {
public:
    FuseShare() = default;
    ~FuseShare() { close(); }
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;

    // Moves every every-th library of expected (in the order of their paths)
    // behind the share, the keys of expected following them; false, said on
    // stdout, when bindfs is missing or the share cannot be mounted.
    bool open(const QString& root, std::map<QString, Expected>& expected, int every)
    {
        m_mountPoint = root + QStringLiteral("/Share");
        QDir().mkpath(m_mountPoint);
        std::map<QString, Expected> moved;
        int n = 0;
        for (auto& [bundle, wrote] : expected) {
            const QString below = bundle.mid(root.size()); // "/Clients/…"
            if (n++ % every != 0) {
                moved.emplace(bundle, wrote);
                continue;
            }
            const QString behind = m_mountPoint + below;
            QDir().mkpath(QFileInfo(behind).path());
            if (::rename(QFile::encodeName(bundle).constData(), QFile::encodeName(behind).constData()) != 0) {
                std::printf("cannot move %s behind the share\n", qPrintable(bundle));
                return false;
            }
            moved.emplace(behind, wrote);
            ++m_libraries;
        }
        expected = std::move(moved);
        return mount(m_mountPoint, m_mountPoint);
    }

    // Shows the folder backing at mountPoint, where what is written in
    // backing itself goes past the mount, as what another machine writes.
    bool mount(const QString& backing, const QString& mountPoint)
    {
        const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
        if (bindfs.isEmpty()) {
            std::printf("bindfs is missing (scripts/setup installs it)\n");
            return false;
        }
        m_mountPoint = mountPoint;
        QDir().mkpath(m_mountPoint);
        // In the foreground, so that its processor time can be read and it
        // can be ended.
        m_bindfs.setStandardOutputFile(QProcess::nullDevice());
        m_bindfs.setStandardErrorFile(QProcess::nullDevice());
        m_bindfs.start(bindfs, { QStringLiteral("-f"), backing, m_mountPoint });
        if (!m_bindfs.waitForStarted(5000)) {
            std::printf("cannot start bindfs\n");
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!mounted() && waited.elapsed() < 10'000)
            QThread::msleep(20);
        if (!mounted()) {
            std::printf("bindfs did not mount %s\n", qPrintable(m_mountPoint));
            return false;
        }
        return true;
    }

    QString mountPoint() const { return m_mountPoint; }
    int libraries() const { return m_libraries; }

    // The processor time bindfs took so far (user and system), in ms: the
    // share's own cost, which the walks through it and the application's
    // looks at it leave to it.
    double processorMs() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_bindfs.processId()));
        if (m_bindfs.processId() <= 0 || !stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }

    void close()
    {
        if (m_mountPoint.isEmpty())
            return;
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        if (m_bindfs.state() != QProcess::NotRunning && !m_bindfs.waitForFinished(5000)) {
            m_bindfs.kill();
            m_bindfs.waitForFinished(2000);
        }
        m_mountPoint.clear();
    }

private:
    bool mounted() const
    {
        QFile mounts(QStringLiteral("/proc/self/mounts"));
        if (!mounts.open(QIODevice::ReadOnly))
            return false;
        const QByteArray where = ' ' + QFile::encodeName(m_mountPoint).replace(" ", "\\040") + ' ';
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            if (line.contains(where) && line.contains(" fuse"))
                return true;
        }
        return false;
    }

    QString m_mountPoint;
    QProcess m_bindfs;
    int m_libraries = 0;
};

} // namespace qy::bench
