#pragma once

#include "model/generated_media_kind.h"
#include "model/library_instance.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::bench {

// A disk of libraries of the shape of real editors' disks, as the road and
// the sizes benchmarks write it: "Settings.plist", "__Temp", 10 events each
// with an event database and (by default) 250 entries: originals, optimized,
// proxy, render, optical-flow and shared files of varied sizes (sparse: the
// disk holds the names, not the bytes). On a linked disk about one entry in
// nine is a symbolic link from the event's "Original Media" folder to a file
// in a folder outside the bundles ("Footage"), as an import that leaves files
// in place makes; one link in ten points at a file the event before links
// too. On the other disk those entries are originals inside the event.
// Libraries are in "Clients", the linked files in "Footage".

constexpr std::array kCorpusKinds = { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Render,
    GeneratedMediaKind::Shared, GeneratedMediaKind::Flow };

// What the generator wrote in one library: per kind, and the originals.
struct Expected {
    std::map<GeneratedMediaKind, uint64_t> sizes;
    uint64_t originals = 0; // inside the events
    int events = 0;
    int links = 0;
};

inline bool makeDir(const QByteArray& path)
{
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST;
}

inline bool makePath(const QByteArray& path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        makeDir(path.left(slash));
    return makeDir(path);
}

inline bool writeFile(const QByteArray& path, uint64_t size, const QByteArray& contents = {})
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = contents.isEmpty() || ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    if (contents.isEmpty() && size > 0)
        ok = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return ok;
}

// An empty event database with the tables the reader queries.
inline QByteArray eventDatabase(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/template.fcpevent"));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
        return {};
    sqlite3_exec(db,
        "CREATE TABLE ZCOLLECTION (Z_PK INTEGER PRIMARY KEY, ZTYPE VARCHAR, ZNAME VARCHAR, ZMETADATA INTEGER);"
        "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, ZDICTIONARYDATA BLOB);"
        "CREATE TABLE Z_3CHILDCOLLECTIONS (Z_3PARENTCOLLECTIONS INTEGER, Z_3CHILDCOLLECTIONS INTEGER);",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile file(QFile::decodeName(path));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

inline QByteArray settingsPlist(int library)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict><key>libraryID</key><string>%1</string></dict></plist>\n")
        .arg(QStringLiteral("BENCH-LIBRARY-%1").arg(library))
        .toUtf8();
}

// Whether an entry of an event is a link to an original outside the bundles
// (about one in nine), and whether that link shares its file with the event
// before (one link in five of every second event).
inline bool isLinked(int entry)
{
    return entry % 9 == 4;
}

inline bool sharesWithEventBefore(int entry, int event)
{
    return event % 2 == 1 && (entry / 9) % 5 == 0;
}

// Writes library number i below root; answers what it holds.
inline Expected makeLibrary(const QString& root, int i, int entriesPerEvent, bool linked, const QByteArray& database,
    QString* bundlePath)
{
    const QString bundle = QStringLiteral("%1/Clients/Client %2/Projects %3/Library %4.fcpbundle")
                               .arg(root)
                               .arg(i % 25)
                               .arg(i % 3)
                               .arg(i);
    *bundlePath = bundle;
    const QByteArray b = QFile::encodeName(bundle);
    const QByteArray footage
        = QFile::encodeName(QStringLiteral("%1/Footage/Client %2/Library %3").arg(root).arg(i % 25).arg(i));
    makePath(b + "/__Temp");
    makePath(b + "/Motion Templates.localized");
    writeFile(b + "/Settings.plist", 0, settingsPlist(i));
    writeFile(b + "/CurrentVersion.flexolibrary", 0, database);

    struct Folder {
        const char* path;
        std::optional<GeneratedMediaKind> kind; // none: originals
        const char* extension;
    };
    static const Folder folders[] = {
        { "Original Media", std::nullopt, ".mov" },
        { "Transcoded Media/High Quality Media", GeneratedMediaKind::HQ, ".mov" },
        { "Transcoded Media/Proxy Media", GeneratedMediaKind::Proxy, ".mov" },
        { "Render Files/High Quality Media/9F2C41D0-7A1B-4E55-8D3A-BENCH", GeneratedMediaKind::Render, ".mov" },
        { "Analysis Files/Optical Flow", GeneratedMediaKind::Flow, ".flow" },
        { "Shared Items/Export", GeneratedMediaKind::Shared, ".mp4" },
    };
    Expected expected;
    expected.events = 10;
    for (int e = 0; e < expected.events; ++e) {
        const QByteArray event = b + "/Event " + QByteArray::number(e);
        makeDir(event);
        writeFile(event + "/CurrentVersion.fcpevent", 0, database);
        for (const Folder& folder : folders)
            makePath(event + '/' + folder.path);
        const QByteArray card = footage + "/Card " + QByteArray::number(e);
        if (linked)
            makePath(card);
        for (int f = 0; f < entriesPerEvent; ++f) {
            const uint64_t size = 4096 + uint64_t((i * 7919 + e * 104729 + f * 1299709) % 50'000'000);
            if (linked && isLinked(f)) {
                const QByteArray name = "Clip " + QByteArray::number(f) + ".mov";
                const QByteArray target = sharesWithEventBefore(f, e)
                    ? footage + "/Card " + QByteArray::number(e - 1) + '/' + name
                    : card + '/' + name;
                if (!sharesWithEventBefore(f, e))
                    writeFile(target, size);
                ::symlink(target.constData(), (event + "/Original Media/" + name).constData());
                ++expected.links;
                continue;
            }
            // More originals and renders than anything else, as in real events.
            static const int share[] = { 0, 0, 0, 1, 2, 3, 3, 3, 4, 5 };
            const Folder& folder = folders[share[(f + e + i) % std::size(share)]];
            const QByteArray name = "Clip " + QByteArray::number(f) + folder.extension;
            writeFile(event + '/' + folder.path + '/' + name, size);
            if (folder.kind)
                expected.sizes[*folder.kind] += size;
            else
                expected.originals += size;
        }
    }
    return expected;
}

// Writes the libraries below root, one library per thread at a time;
// answers what each holds, by its bundle's path.
inline std::map<QString, Expected> writeCorpus(const QString& root, int libraries, int entriesPerEvent, bool linked)
{
    const QByteArray database = eventDatabase(root);
    std::vector<Expected> wrote(static_cast<size_t>(libraries));
    std::vector<QString> bundles(static_cast<size_t>(libraries));
    std::atomic<int> next = 0;
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        writers.emplace_back([&] {
            for (int i = next++; i < libraries; i = next++)
                wrote[size_t(i)] = makeLibrary(root, i, entriesPerEvent, linked, database, &bundles[size_t(i)]);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::map<QString, Expected> expected;
    for (int i = 0; i < libraries; ++i)
        expected.emplace(bundles[size_t(i)], wrote[size_t(i)]);
    return expected;
}

// Whether the library holds the sizes the generator wrote in it.
inline bool measuredAsWritten(const LibraryInstance& library, const std::map<QString, Expected>& expected)
{
    const auto wrote = expected.find(library.fullPath());
    if (wrote == expected.end() || int(library.events().size()) != wrote->second.events
        || library.originalsSize() != wrote->second.originals)
        return false;
    for (GeneratedMediaKind kind : kCorpusKinds) {
        if (library.size(kind) != wrote->second.sizes.at(kind))
            return false;
    }
    return true;
}

inline double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The processor time (user and system) so far of every thread of this
// process (RUSAGE_SELF), of the calling thread (RUSAGE_THREAD) or of the
// waited-for children (RUSAGE_CHILDREN), in ms: steadier than the wall clock
// on a busy machine.
inline double processorMs(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    const auto ms = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A program's run over the tree, warm: the best of three, in wall and
// processor ms.
struct ToolTime {
    double ms = -1;
    double processorMs = -1;
};

inline ToolTime timeTool(const QString& program, const QStringList& arguments)
{
    ToolTime best;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        const double childrenBefore = bench::processorMs(RUSAGE_CHILDREN);
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        process.waitForFinished(-1);
        const double ms = msSince(timer);
        const double processor = bench::processorMs(RUSAGE_CHILDREN) - childrenBefore;
        if (best.ms < 0 || ms < best.ms)
            best.ms = ms;
        if (best.processorMs < 0 || processor < best.processorMs)
            best.processorMs = processor;
    }
    return best;
}

// Mounts a tmpfs for the corpus in folder (made when missing); answers its root.
inline QString mountCorpusDisk(const QString& folder)
{
    const QString root = folder + QStringLiteral("/Media");
    QDir().mkpath(root);
    if (::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=4g,nr_inodes=8m") != 0)
        return {};
    return root;
}

// Unmounts the disk below folder, if it is still there, and removes folder.
inline void removeCorpusDisk(const QString& folder)
{
    ::umount2(QFile::encodeName(folder + QStringLiteral("/Media")).constData(), MNT_DETACH);
    QDir(folder).removeRecursively();
}

// The corpus's disk for one run, in a temporary folder: unmounted and
// removed on every way out but a crash. Its root is empty when it could not
// be mounted (said on stdout).
class CorpusDisk {
public:
    CorpusDisk()
        : m_root(mountCorpusDisk(m_folder.path()))
    {
        if (m_root.isEmpty())
            std::printf("cannot mount a tmpfs in %s\n", qPrintable(m_folder.path()));
    }
    ~CorpusDisk() { removeCorpusDisk(m_folder.path()); }
    CorpusDisk(const CorpusDisk&) = delete;
    CorpusDisk& operator=(const CorpusDisk&) = delete;

    QString root() const { return m_root; }
    // Unmounts it now (before the process ends without unwinding).
    void remove() { removeCorpusDisk(m_folder.path()); }

private:
    QTemporaryDir m_folder;
    QString m_root;
};

} // namespace qy::bench
