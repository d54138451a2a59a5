#pragma once

#include "platform/archivable.h"
#include "platform/property_list.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace qy::platform {

// Reads Apple's keyed-archive format (binary or XML property list) as written
// by NSKeyedArchiver or by KeyedArchiver.
//
// Objects of registered classes are made by their factory and decode
// themselves; an object referenced many times (or cyclically) decodes once
// to one shared object. A class with no factory decodes as an
// ArchivedPlaceholder, unless a later name in its "$classes" is registered.
// Foundation values decode to the QVariant forms that KeyedArchiver writes
// (NSString, NSNumber, NSData, NSDate, NSURL, NSArray, NSDictionary, NSSet,
// NSNull and their mutable variants).
//
// A malformed archive (not a keyed archive, bad or out-of-range references,
// containers that contain themselves, values of the wrong type, nesting
// deeper than kMaxDepth, truncation) gives an error, never a crash.
class KeyedUnarchiver {
public:
    using Factory = std::function<ArchivableRef()>;
    static constexpr int kMaxDepth = 256;

    // Registers the factory for a class name, for every unarchiver of the
    // process (thread-safe). A later registration replaces an earlier one.
    static void registerClass(const QString& className, Factory factory);
    template <typename T>
    static void registerClass(const QString& className)
    {
        registerClass(className, [] { return std::make_shared<T>(); });
    }

    // The root as a value tree (objects as ArchivableRef).
    // Binary data is read within the limits (an XML archive always within
    // the defaults).
    static Result<QVariant> unarchivedValue(const QByteArray& data, const PropertyListLimits& limits = {});
    // The root, which must be an object of class T.
    template <typename T>
    static Result<std::shared_ptr<T>> unarchivedObject(const QByteArray& data)
    {
        Result<QVariant> root = unarchivedValue(data);
        if (!root)
            return Result<std::shared_ptr<T>>::failure(root.error());
        std::shared_ptr<T> object = objectFromVariant<T>(*root);
        if (!object)
            return Result<std::shared_ptr<T>>::failure(QStringLiteral("The archive's root is not of the expected class"));
        return object;
    }

    // Keyed calls for Archivable::decode(), on the object being decoded. A
    // missing key (or nil) answers the default; a value of another type makes
    // the whole archive fail and answers the default. Numbers convert among
    // integer, real and bool as NSNumber does.
    bool containsValue(const QString& key) const;
    QString decodeString(const QString& key, const QString& defaultValue = {});
    qint64 decodeInt64(const QString& key, qint64 defaultValue = 0);
    quint64 decodeUInt64(const QString& key, quint64 defaultValue = 0);
    bool decodeBool(const QString& key, bool defaultValue = false);
    double decodeDouble(const QString& key, double defaultValue = 0);
    QDateTime decodeDate(const QString& key); // invalid when missing
    QByteArray decodeData(const QString& key);
    QVariant decodeValue(const QString& key); // invalid when missing
    ArchivableRef decodeObject(const QString& key); // null when missing

    // An object that must be of class T (null when missing).
    template <typename T>
    std::shared_ptr<T> decodeObject(const QString& key)
    {
        return checkedObject<T>(decodeValue(key), key);
    }

    // An NSArray whose elements must all be objects of class T.
    template <typename T>
    std::vector<std::shared_ptr<T>> decodeObjects(const QString& key)
    {
        std::vector<std::shared_ptr<T>> objects;
        const QVariantList list = decodeList(key);
        objects.reserve(size_t(list.size()));
        for (const QVariant& element : list) {
            std::shared_ptr<T> object = checkedObject<T>(element, key);
            if (!object) {
                failWithWrongType(key, element);
                return {};
            }
            objects.push_back(std::move(object));
        }
        return objects;
    }

    // An NSDictionary from strings to objects of class T.
    template <typename T>
    QMap<QString, std::shared_ptr<T>> decodeObjectMap(const QString& key)
    {
        QMap<QString, std::shared_ptr<T>> objects;
        const QVariantMap map = decodeMap(key);
        for (auto it = map.begin(); it != map.end(); ++it) {
            std::shared_ptr<T> object = checkedObject<T>(it.value(), key);
            if (!object) {
                failWithWrongType(key, it.value());
                return {};
            }
            objects.insert(it.key(), std::move(object));
        }
        return objects;
    }

    QVariantList decodeList(const QString& key); // NSArray (or NSSet) elements
    QVariantMap decodeMap(const QString& key);   // NSDictionary with string keys

    // The "$classname" of the object being decoded.
    QString className() const;
    // Makes the whole unarchiving fail with this error (the first one is kept).
    void failWithError(const QString& error);

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

private:
    class Impl;
    KeyedUnarchiver(Impl& impl, quint64 record, QString className)
        : m_impl(impl), m_record(record), m_className(std::move(className)) { }

    // nil answers null; anything but an object of class T fails.
    template <typename T>
    std::shared_ptr<T> checkedObject(const QVariant& value, const QString& key)
    {
        if (!value.isValid())
            return nullptr;
        std::shared_ptr<T> object = objectFromVariant<T>(value);
        if (!object)
            failWithWrongType(key, value);
        return object;
    }
    void failWithWrongType(const QString& key, const QVariant& found);

    Impl& m_impl;
    quint64 m_record; // the dictionary of the object being decoded
    quint64 m_nextPair = 0; // where the search for the next key starts
    QString m_className;
};

} // namespace qy::platform
