#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdio>
#include <optional>

#include <unistd.h>

namespace qy::bench {

// The command line of a benchmark that mounts its own disk: up to three
// numbers shaping its corpus (libraries, then what each holds or how long it
// runs), each defaulting to the one given, and words after them choosing
// parts or shapes of the run.
struct DiskBenchArguments {
    std::array<int, 3> numbers {};
    QString word; // the first of them
    QStringList words;
};

// Those of this process (the application object made); none, said on stdout,
// when it does not run as root, which mounting needs.
inline std::optional<DiskBenchArguments> diskBenchArguments(const std::array<int, 3>& defaults)
{
    if (geteuid() != 0) {
        std::printf("This benchmark mounts a tmpfs: run it as root.\n");
        return std::nullopt;
    }
    const QStringList given = QCoreApplication::arguments().mid(1);
    DiskBenchArguments arguments;
    for (size_t i = 0; i < defaults.size(); ++i) {
        bool number = false;
        const int value = given.value(qsizetype(i)).toInt(&number);
        arguments.numbers[i] = number ? value : defaults[i];
    }
    arguments.words = given.mid(qsizetype(defaults.size()));
    arguments.word = arguments.words.value(0);
    return arguments;
}

} // namespace qy::bench
