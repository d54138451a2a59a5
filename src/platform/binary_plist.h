#pragma once

#include "platform/large_tables.h"
#include "platform/property_list.h"
#include "platform/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QtEndian>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Apple's binary property-list format ("bplist00"), read and written here
// rather than through libplist 2.2, whose binary writer and reader slow down
// quadratically on lists of a few hundred thousand objects (a catalogue) and
// which trusts the structure of its input.
namespace qy::platform::bplist {

// A checked view of a binary property list: objects are read in place by
// index, so a keyed archive can be walked without building a tree first.
class Reader {
public:
    enum class Kind : uchar { Boolean, Integer, Real, Date, Data, AsciiString, Utf16String, Uid, Array, Dictionary };

    // Checks the trailer, the offset table, the header and size of every
    // reachable object, references, dictionary keys, cycles, nesting depth
    // and the size of the tree the data expands to.
    static Result<Reader> open(const QByteArray& data, const PropertyListLimits& limits = {});

    quint64 top() const { return m_top; }
    Kind kind(quint64 object) const { return m_objects[object].kind; }
    bool isString(quint64 object) const
    {
        return kind(object) == Kind::AsciiString || kind(object) == Kind::Utf16String;
    }

    // Scalars; an integer above INT64_MAX is a quint64, any other a qint64.
    QVariant integer(quint64 object) const;
    quint64 integerBits(quint64 object) const; // the low 64 bits
    bool boolean(quint64 object) const { return m_objects[object].info == 0x9; }
    double real(quint64 object) const; // reals and dates
    QString string(quint64 object) const;
    quint64 uid(quint64 object) const;
    // Array elements or dictionary pairs.
    quint64 count(quint64 object) const { return m_objects[object].length; }
    quint64 element(quint64 array, quint64 i) const { return reference(array, i); }
    quint64 key(quint64 dictionary, quint64 i) const { return reference(dictionary, i); }
    quint64 value(quint64 dictionary, quint64 i) const { return reference(dictionary, count(dictionary) + i); }
    // The value for a key, or kNone when absent. Searches from *nextPair on,
    // when given, and sets it to the pair after the one found: keys read in
    // the order they were written are found at once.
    quint64 valueForKey(quint64 dictionary, QStringView key, quint64* nextPair = nullptr) const;
    static constexpr quint64 kNone = ~quint64(0);

    // Any object as a QVariant tree (see property_list.h).
    QVariant toVariant(quint64 object) const;

private:
    struct Object {
        quint64 position = 0; // of the payload, after the marker and length
        quint64 length = 0;   // bytes of a scalar, elements or pairs of a container
        Kind kind = Kind::Boolean;
        uchar info = 0;       // the marker's low nibble
    };
    class Checker;

    quint64 readBigEndian(quint64 position, int bytes) const
    {
        const uchar* at = m_bytes + position;
        switch (bytes) {
        case 1:
            return *at;
        case 2:
            return qFromBigEndian<quint16>(at);
        case 4:
            return qFromBigEndian<quint32>(at);
        case 8:
            return qFromBigEndian<quint64>(at);
        default:
            break;
        }
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | at[i];
        return value;
    }
    // Whether a string object holds this text.
    bool equals(quint64 string, QStringView text, bool textIsAscii) const;
    quint64 reference(quint64 object, quint64 i) const
    {
        return readBigEndian(m_objects[object].position + i * quint64(m_referenceSize), m_referenceSize);
    }

    QByteArray m_data;
    const uchar* m_bytes = nullptr;
    int m_referenceSize = 0;
    quint64 m_top = 0;
    std::vector<Object> m_objects;
};

// Builds a binary property list object by object. Containers refer to
// objects by the index their add call answered; a container can be reserved
// first and set later, once, after the containers it holds. Scalars are
// encoded as they are added, so finish() only lays out the containers and
// the offset table. The size, nesting and expanded tree the reader checks
// are counted as the list is built, so that finish() refuses a list the
// reader would refuse without reading it back.
class Writer {
public:
    quint64 addBoolean(bool value);
    quint64 addInteger(qint64 value);
    quint64 addUnsigned(quint64 value);
    quint64 addReal(double value);
    quint64 addDate(double referenceSeconds);
    quint64 addData(const QByteArray& value);
    quint64 addString(const QString& value); // equal strings are written once
    // A string its caller writes once: not looked up among those written.
    // The text is kept (shared) until the list is laid out.
    quint64 addStringOnce(const QString& value);
    // Whether an object is a string holding this text.
    bool holds(quint64 object, QStringView text) const;
    quint64 addUid(quint64 value);           // equal UIDs are written once
    quint64 reserve();
    // Room for this many objects, container references and bytes of
    // scalars, so that a large list is not copied as it grows.
    void reserveCapacity(size_t objects, size_t references, size_t scalarBytes = 0);
    // The room of the next objects, container references and bytes of
    // scalars (within the capacity reserved), to be faulted in at once.
    void addRoom(std::vector<TableRoom>& rooms, size_t objects, size_t references, size_t scalarBytes);
    size_t objectCount() const { return m_objects.size(); }
    size_t referenceCount() const { return m_references.size(); }
    size_t scalarBytes() const { return m_scalars.size(); }
    void setArray(quint64 object, std::span<const quint64> elements);
    // Pairs of key and value objects, in order.
    void setDictionary(quint64 object, std::span<const std::pair<quint64, quint64>> pairs);
    // The list with top as its top object; fails with the reader's error when
    // the reader would refuse it within these limits, or when a container
    // was set before one it holds.
    Result<QByteArray> finish(quint64 top, const PropertyListLimits& readableWithin) const;
    // The same, laid out in out: in its memory when no copy of it is held.
    Status finish(quint64 top, const PropertyListLimits& readableWithin, QByteArray& out) const;
    // The same, laid out in the memory memoryFor gives for the list's size
    // in bytes (a file's pages); its failure is the list's.
    using Memory = std::function<Result<char*>(quint64 bytes)>;
    Status finish(quint64 top, const PropertyListLimits& readableWithin, const Memory& memoryFor) const;
    // Empties the writer for another list, keeping its memory: a writer
    // used again and again (the catalogue's saves) makes its tables in
    // memory already faulted in.
    void clear();

private:
    enum class State : uchar { Scalar, AsciiText, Utf16Text, Reserved, Container };
    // 16 bytes: a large list holds some ten million. A container's counts
    // of the tree it expands to (the reader's limits) are kept in
    // m_references, in the kCountWords before its references.
    struct Object {
        quint64 start = 0;  // in m_scalars, m_texts for strings, or m_references for containers
        quint32 length = 0; // bytes of a scalar, references of a container
        State state = State::Scalar;
        uchar containerMarker = 0; // 0xA0 or 0xD0 for containers
    };
    struct TreeCounts {
        quint64 expanded = 1; // values in the tree it expands to, itself included
        quint16 height = 1; // the levels of that tree
    };
    static constexpr size_t kCountWords = 3;
    TreeCounts treeCounts(const Object& object) const;
    void setContainer(quint64 object, uchar marker, quint32 length, TreeCounts counts);
    // Lengths and object numbers are kept in 32 bits: a list past them is
    // far past any reader's limit.
    static constexpr quint64 kMaxLength = 0xFFFFFF00;
    quint64 addScalar(const char* bytes, size_t size);
    // Whether a reserved container may be set now (else a fault).
    bool settable(quint64 object);
    // Adds an object a container holds to the counts of its tree.
    void countHeld(quint64 child, TreeCounts& counts);
    // The same, false (and nothing added) when the child is not set yet.
    bool addHeld(quint64 child, TreeCounts& counts) const;
    static void add(TreeCounts& counts, TreeCounts held, quint16 levels);
    bool isString(quint64 object) const;
    // Whether an object was reserved (a container, set or not), told from a
    // table small enough to stay in the cache, unlike the objects.
    bool isContainer(quint64 object) const
    {
        return object / 64 < m_containers.size() && (m_containers[object / 64] >> (object % 64) & 1);
    }
    void fault(const QString& what);
    quint64 addNumber(uchar marker, quint64 value, int width);

    // Hundreds of megabytes for a large catalogue, written once each.
    std::vector<Object, LargeTableAllocator<Object>> m_objects;
    std::vector<char, LargeTableAllocator<char>> m_scalars;
    std::vector<quint32, LargeTableAllocator<quint32>> m_references;
    // The strings' texts, made into bytes as the list is laid out (on
    // several threads) rather than as they are added.
    std::vector<QString, LargeTableAllocator<QString>> m_texts;
    QHash<QString, quint64> m_strings;
    // The last string object added from each of a few addresses: keys and
    // class names are the same literals again and again, found here by
    // address and checked against the bytes written, without hashing them.
    struct Recent {
        const QChar* text = nullptr;
        quint64 object = 0;
    };
    std::array<Recent, 512> m_recentStrings {};
    // UIDs are indexes into an archive's objects: small values find their
    // object in a table, others in a hash.
    std::vector<quint64, LargeTableAllocator<quint64>> m_uidTable;
    QHash<quint64, quint64> m_otherUids;
    std::vector<quint64> m_containers; // a bit per object
    QString m_fault; // the first object the reader would refuse, else empty
};

// A QVariant tree as a binary property list (see property_list.h).
Result<QByteArray> fromVariant(const QVariant& value);

} // namespace qy::platform::bplist
