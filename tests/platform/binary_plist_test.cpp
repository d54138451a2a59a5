#include "platform/binary_plist.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qy::platform::bplist {
namespace {

// A list built object by object; answers its top object.
using Build = std::function<quint64(Writer&)>;

// A chain of arrays, each holding the next, the last holding a number:
// levels of values in all.
quint64 chain(Writer& writer, int levels)
{
    quint64 inner = writer.addInteger(1);
    for (int i = 1; i < levels; ++i) {
        const quint64 array = writer.reserve();
        const quint64 held[] = { inner };
        writer.setArray(array, held);
        inner = array;
    }
    return inner;
}

// An array holding one number n times: n + 1 values once expanded.
quint64 wide(Writer& writer, int n)
{
    const std::vector<quint64> held(size_t(n), writer.addInteger(1));
    const quint64 array = writer.reserve();
    writer.setArray(array, held);
    return array;
}

// Arrays each holding the one before twice: 2^levels values once expanded.
quint64 doubling(Writer& writer, int levels)
{
    quint64 inner = writer.addInteger(1);
    for (int i = 0; i < levels; ++i) {
        const quint64 array = writer.reserve();
        const quint64 held[] = { inner, inner };
        writer.setArray(array, held);
        inner = array;
    }
    return inner;
}

// The writer refuses what the reader would refuse, within the same limits,
// and for the same reason: a list it writes is always one the reader takes.
TEST(BinaryPlistWriter, RefusesExactlyWhatTheReaderWouldRefuse)
{
    const PropertyListLimits small { 1000, 1000 };
    const struct {
        const char* name;
        Build build;
        PropertyListLimits limits;
        const char* refusal; // empty: written and read
    } cases[] = {
        { "within every limit", [](Writer& w) { return doubling(w, 5); }, small, "" },
        // The header, the string's marker and length, its offset, the trailer.
        { "the largest size read", [](Writer& w) { return w.addString(QString(1000 - 8 - 4 - 2 - 32, u'a')); },
            small, "" },
        { "a byte over the size read",
            [](Writer& w) { return w.addString(QString(1000 - 8 - 4 - 2 - 32 + 1, u'a')); }, small,
            "larger than 1000 bytes" },
        { "as many values as read once expanded", [](Writer& w) { return wide(w, 999); }, { 1 << 20, 1000 }, "" },
        { "a value more once expanded", [](Writer& w) { return wide(w, 1000); }, { 1 << 20, 1000 },
            "too many values" },
        { "shared containers expanding past the limit", [](Writer& w) { return doubling(w, 10); }, small,
            "too many values" },
        { "nested as deep as read", [](Writer& w) { return chain(w, kMaxPropertyListDepth); },
            kNoPropertyListLimits, "" },
        { "nested a level deeper", [](Writer& w) { return chain(w, kMaxPropertyListDepth + 1); },
            kNoPropertyListLimits, "levels deep" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer;
        const quint64 top = c.build(writer);
        const Result<QByteArray> written = writer.finish(top, c.limits);
        // The same list written without limits, as the reader finds it.
        Writer unlimited;
        const Result<QByteArray> whole = unlimited.finish(c.build(unlimited), kNoPropertyListLimits);
        if (!whole) {
            // Nesting is limited whatever the limits (the reader's side: PropertyList.NestingIsLimited).
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), whole.error());
            EXPECT_TRUE(written.error().contains(QLatin1String(c.refusal))) << written.error().toStdString();
            continue;
        }
        const Result<Reader> read = Reader::open(*whole, c.limits);
        if (QByteArray(c.refusal).isEmpty()) {
            ASSERT_TRUE(written) << written.error().toStdString();
            EXPECT_EQ(*written, *whole);
            EXPECT_TRUE(read) << read.error().toStdString();
        } else {
            ASSERT_FALSE(written);
            EXPECT_TRUE(written.error().contains(QLatin1String(c.refusal))) << written.error().toStdString();
            ASSERT_FALSE(read);
            EXPECT_EQ(written.error(), read.error());
        }
    }
}

// Lists the writer cannot vouch for are refused rather than written: a
// container set before what it holds (which could hold itself), a key that
// is not a string, a date the reader takes for damage.
TEST(BinaryPlistWriter, RefusesListsBuiltOutOfOrder)
{
    const struct {
        const char* name;
        Build build;
    } cases[] = {
        { "an array holding itself",
            [](Writer& w) {
                const quint64 array = w.reserve();
                const quint64 held[] = { array };
                w.setArray(array, held);
                return array;
            } },
        { "an array holding one not set yet",
            [](Writer& w) {
                const quint64 later = w.reserve();
                const quint64 array = w.reserve();
                const quint64 held[] = { later };
                w.setArray(array, held);
                w.setArray(later, {});
                return array;
            } },
        { "an array set twice",
            [](Writer& w) {
                const quint64 array = w.reserve();
                w.setArray(array, {});
                const quint64 held[] = { w.addInteger(1) };
                w.setArray(array, held);
                return array;
            } },
        { "a dictionary with a number key",
            [](Writer& w) {
                const quint64 dictionary = w.reserve();
                const std::pair<quint64, quint64> pairs[] = { { w.addInteger(1), w.addInteger(2) } };
                w.setDictionary(dictionary, pairs);
                return dictionary;
            } },
        { "a date beyond any calendar", [](Writer& w) { return w.addDate(1e300); } },
        { "a top object never set", [](Writer& w) { return w.reserve(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer;
        const quint64 top = c.build(writer);
        EXPECT_FALSE(writer.finish(top, kNoPropertyListLimits));
    }
}

} // namespace
} // namespace qy::platform::bplist
