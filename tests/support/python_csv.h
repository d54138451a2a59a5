#pragma once

#include "support/event_loop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace qy::test {

// The records of a CSV file as Python's csv module reads it (UTF-8, the
// file's own line ends), the way a user's spreadsheet script would; nothing
// when python3 cannot read it.
inline std::optional<QList<QStringList>> readCSVWithPython(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))"),
            path });
    if (!python.waitForFinished(test::DeadlineMs) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return std::nullopt;
    QList<QStringList> records;
    for (const QJsonValue& record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : record.toArray())
            fields << field.toString();
        records << fields;
    }
    return records;
}

} // namespace qy::test
