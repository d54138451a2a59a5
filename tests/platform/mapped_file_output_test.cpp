#include "platform/mapped_file_output.h"

#include "support/scratch_mount.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace qy;
using platform::MappedFileOutput;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether this process maps the file at path (its pages, not a copy).
bool mapsFile(const QString& path)
{
    return contents(QStringLiteral("/proc/self/maps")).contains(QFile::encodeName(path));
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4096);
    return bytes;
}

} // namespace

// Where the file system takes the room ahead, the memory is the file's own
// pages; elsewhere memory of its own, written when finished. Either way the
// file replaced holds what several threads laid out at once, exactly as
// long, whether its size was expected ahead or not, rightly or not.
TEST(MappedFileOutput, WhatThreadsLayOutReplacesTheFileOnEveryKindOfDisk)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the disks of each kind need root";
    struct Disk {
        const char* kind;
        std::function<std::unique_ptr<test::ScratchMount>()> mount;
        bool mapped;
    };
    const Disk disks[] = {
        { "ext4", [] { return test::ScratchMount::ext4(QStringLiteral("Disk"), QString(), 16); }, true },
        { "tmpfs", [] { return test::ScratchMount::tmpfs(QStringLiteral("Disk"), false, 16); }, true },
        { "ramfs", [] { return test::ScratchMount::ramfs(QStringLiteral("Disk")); }, false },
    };
    const QByteArray expected = pattern(3 << 20);
    struct Expectation {
        const char* what;
        quint64 size; // 0: none
    };
    const Expectation expectations[] = {
        { "no size expected", 0 },
        { "the size expected", quint64(expected.size()) },
        { "less expected", 1 << 20 },
        { "more expected", 5 << 20 },
    };
    for (const Disk& disk : disks) {
        const auto mount = disk.mount();
        ASSERT_NE(mount, nullptr);
        const QString path = mount->filePath(QStringLiteral("catalogue.plist"));
        for (const Expectation& expectation : expectations) {
            SCOPED_TRACE(std::string(disk.kind) + ", " + expectation.what);
            {
                // An older file, longer than the new one.
                QFile older(path);
                ASSERT_TRUE(older.open(QIODevice::WriteOnly));
                older.write(QByteArray(5 << 20, 'x'));
            }

            MappedFileOutput output(path);
            if (expectation.size > 0) {
                const std::span<char> likely = output.expect(expectation.size);
                EXPECT_EQ(likely.size(), disk.mapped ? expectation.size : 0);
                if (!likely.empty()) // faulted in ahead, as a quit's save does
                    std::memset(likely.data(), 0, likely.size());
            }
            const Result<char*> memory = output.memory(quint64(expected.size()));
            ASSERT_TRUE(memory) << memory.error().toStdString();
            EXPECT_EQ(mapsFile(path), disk.mapped);
            std::vector<std::jthread> threads;
            constexpr qsizetype kThreads = 4;
            const qsizetype each = expected.size() / kThreads;
            for (qsizetype part = 0; part < kThreads; ++part) {
                threads.emplace_back([&, part] {
                    std::memcpy(*memory + part * each, expected.constData() + part * each, size_t(each));
                });
            }
            threads.clear();
            const Status finished = output.finish();
            ASSERT_TRUE(finished) << finished.error().toStdString();
            EXPECT_FALSE(mapsFile(path));
            EXPECT_TRUE(contents(path) == expected);
            EXPECT_EQ(QFileInfo(path).size(), expected.size());
        }
    }
}

// A disk without room fails at once, with the system's reason, instead of
// when a page is written (a mapping can only report that by ending the
// process).
TEST(MappedFileOutput, ADiskWithoutRoomFailsBeforeAnyByteIsLaidOut)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "a small disk to fill needs root";
    for (const auto& mount : { test::ScratchMount::tmpfs(QStringLiteral("Small")),
             test::ScratchMount::ext4(QStringLiteral("Small")) }) {
        ASSERT_NE(mount, nullptr);
        const QString path = mount->filePath(QStringLiteral("catalogue.plist"));
        MappedFileOutput output(path);
        // Expected so or not: more room than the disk has is no memory.
        EXPECT_TRUE(output.expect(quint64(64) << 20).empty());
        const Result<char*> memory = output.memory(quint64(64) << 20);
        ASSERT_FALSE(memory);
        EXPECT_EQ(memory.error(), QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOSPC))));
    }
}
