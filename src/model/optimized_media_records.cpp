#include "model/optimized_media_records.h"

#include <QSet>

#include <algorithm>

namespace qy {

namespace {

const QString kHQIsInternal = QStringLiteral("hqIsInternal");
const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kHQAccessible = QStringLiteral("hqAccessible");
const QString kOriginalPath = QStringLiteral("originalPath");
const QString kOriginalState = QStringLiteral("originalState");

const QString kOnline = QStringLiteral("online");
const QString kOffline = QStringLiteral("offline");
const QString kMissing = QStringLiteral("missing");

std::optional<OptimizedMediaRecord::OriginalState> stateNamed(const QString& text)
{
    using S = OptimizedMediaRecord::OriginalState;
    if (text == kOnline)
        return S::Online;
    if (text == kOffline)
        return S::Offline;
    if (text == kMissing)
        return S::Missing;
    return std::nullopt;
}

// A size as the scan stores it: a whole number that is not negative.
std::optional<uint64_t> sizeOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toULongLong();
    case QMetaType::LongLong:
    case QMetaType::Int:
        if (value.toLongLong() >= 0)
            return uint64_t(value.toLongLong());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

OptimizedMediaRecord OptimizedMediaRecord::fromArchive(const QVariantMap& archived)
{
    OptimizedMediaRecord record;
    for (auto it = archived.cbegin(); it != archived.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        const bool isString = value.typeId() == QMetaType::QString;
        const bool isBool = value.typeId() == QMetaType::Bool;
        if (key == kPath && isString)
            record.path = FolderAndName(value.toString());
        else if (key == kOriginalPath && isString)
            record.originalPath = FolderAndName(value.toString());
        else if (key == kSize && sizeOf(value))
            record.size = sizeOf(value);
        else if (key == kHQIsInternal && isBool)
            record.hqIsInternal = value.toBool();
        else if (key == kHQAccessible && isBool)
            record.hqAccessible = value.toBool();
        else if (key == kOriginalState && isString && stateNamed(value.toString()))
            record.originalState = stateNamed(value.toString());
        else
            record.otherKeys.insert(key, value);
    }
    return record;
}

QVariantMap OptimizedMediaRecord::toArchive() const
{
    QVariantMap archived = otherKeys;
    if (path)
        archived.insert(kPath, path->path());
    if (originalPath)
        archived.insert(kOriginalPath, originalPath->path());
    if (size)
        archived.insert(kSize, QVariant::fromValue<quint64>(*size));
    if (hqIsInternal)
        archived.insert(kHQIsInternal, *hqIsInternal);
    if (hqAccessible)
        archived.insert(kHQAccessible, *hqAccessible);
    if (originalState)
        archived.insert(kOriginalState, originalStateText());
    return archived;
}

QString OptimizedMediaRecord::originalStateText() const
{
    if (!originalState)
        return QString();
    switch (*originalState) {
    case OriginalState::Online:
        return kOnline;
    case OriginalState::Offline:
        return kOffline;
    case OriginalState::Missing:
        return kMissing;
    }
    return QString();
}

OptimizedMediaRecords::OptimizedMediaRecords(const QMap<QString, OptimizedMediaRecord>& records)
{
    m_entries.reserve(size_t(records.size()));
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        m_entries.emplace_back(it.key(), it.value());
    shareFolders();
}

OptimizedMediaRecords OptimizedMediaRecords::fromArchive(const QVariantMap& archived)
{
    OptimizedMediaRecords records;
    records.m_entries.reserve(size_t(archived.size()));
    for (auto it = archived.cbegin(); it != archived.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantMap)
            records.m_entries.emplace_back(it.key(), OptimizedMediaRecord::fromArchive(it.value().toMap()));
    }
    records.shareFolders();
    return records;
}

QVariantMap OptimizedMediaRecords::toArchive() const
{
    QVariantMap archived;
    for (const auto& [key, record] : m_entries)
        archived.insert(key, record.toArchive());
    return archived;
}

const OptimizedMediaRecord* OptimizedMediaRecords::find(const QString& key) const
{
    const auto it = std::ranges::lower_bound(m_entries, key, {}, &Entry::first);
    return it != m_entries.end() && it->first == key ? &it->second : nullptr;
}

OptimizedMediaRecord* OptimizedMediaRecords::find(const QString& key)
{
    return const_cast<OptimizedMediaRecord*>(std::as_const(*this).find(key));
}

QStringList OptimizedMediaRecords::keys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_entries.size()));
    for (const auto& entry : m_entries)
        keys.append(entry.first);
    return keys;
}

QStringList OptimizedMediaRecords::pathsWithoutOriginal() const
{
    QStringList paths;
    for (const auto& [key, record] : m_entries) {
        if (record.withoutOriginal)
            paths.append(record.path ? record.path->path() : QString());
    }
    return paths;
}

void OptimizedMediaRecords::shareFolders()
{
    QSet<QString> folders;
    for (auto& [key, record] : m_entries) {
        for (std::optional<FolderAndName>* path : { &record.path, &record.originalPath }) {
            if (!*path)
                continue;
            const auto known = folders.constFind((*path)->folder());
            if (known != folders.constEnd())
                (*path)->shareFolder(*known);
            else
                folders.insert((*path)->folder());
        }
    }
}

} // namespace qy
