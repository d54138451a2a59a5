/*
 * Checks how stored values, registered defaults and observers of UserDefaults work together. Every
 * test gets its own instance on a file in a fresh temporary folder. Looking at the raw text of
 * that file tells a value that was stored from one that is only registered, and a second instance
 * on the same file shows what survives the round trip.
 */
#include "platform/user_defaults.h"

#include "platform/dispatch.h"
#include "support/event_loop.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qy::platform;
using qy::test::waitUntil;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Quillory.conf");
        defaults.useFile(path);
    }
    QString fileText() const
    {
        // An absent or unreadable file gives an empty string, so finding no key in it means
        // something only after another check has found one.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared first and so destroyed last: the folder goes only after the defaults that use a
    // file in it.
    QTemporaryDir dir;
    QString path;
    UserDefaults defaults;
};

} // namespace

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilSetAndAreNeverWritten)
{
    defaults.registerDefaults({ { "welcomeAgreed", false }, { "refreshInterval", 60 } });
    EXPECT_FALSE(defaults.boolValue("welcomeAgreed"));
    EXPECT_EQ(defaults.integerValue("refreshInterval"), 60);
    // With neither a stored nor a registered value the answer is an invalid QVariant.
    EXPECT_FALSE(defaults.value("neverRegistered").isValid());

    defaults.set("welcomeAgreed", true);
    EXPECT_TRUE(defaults.boolValue("welcomeAgreed"));
    // Nothing flushes in between, so set() must have written the file by the time it returns.
    EXPECT_TRUE(fileText().contains("welcomeAgreed=true"));
    EXPECT_FALSE(fileText().contains("refreshInterval"));

    defaults.remove("welcomeAgreed");
    EXPECT_FALSE(defaults.boolValue("welcomeAgreed"));
    defaults.set("refreshInterval", 5);
    // Setting an invalid QVariant acts like remove(): the stored 5 goes and the registered 60
    // answers again.
    defaults.set("refreshInterval", QVariant());
    EXPECT_EQ(defaults.integerValue("refreshInterval"), 60);
    EXPECT_FALSE(fileText().contains("welcomeAgreed"));
}

TEST_F(UserDefaultsTest, TypedValuesSurviveTheFile)
{
    const QVariantMap dictionary { { "column", "size" }, { "ascending", true } };
    defaults.set("yes", true);
    defaults.set("no", false);
    // 2^40 does not fit in 32 bits, so a narrowing on the way would show.
    defaults.set("integer", qint64(1) << 40);
    defaults.set("negative", -3);
    defaults.set("real", 2.5);
    // Reads back as the integer -2: cutting goes towards zero, where rounding or flooring would
    // give -3.
    defaults.set("negativeReal", -2.7);
    EXPECT_EQ(defaults.integerValue("real"), 2) << "reals are cut, not rounded";
    defaults.set("text", "Quillory, the app");
    defaults.set("none", QVariantList {});
    defaults.set("one", QVariantList { "only" });
    defaults.set("oneString", QStringList { "only" });
    // The comma inside "b, c" must not split it: two elements go in and two come out.
    defaults.set("several", QVariantList { "a", "b, c" });
    defaults.set("numbers", QVariantList { 1, 2 });
    defaults.set("dictionary", dictionary);

    // Another instance reads what the first one wrote.
    UserDefaults reread;
    // The first instance is still alive, so nothing here relies on its destructor to write.
    reread.useFile(path);
    EXPECT_TRUE(reread.boolValue("yes"));
    EXPECT_FALSE(reread.boolValue("no"));
    EXPECT_EQ(reread.integerValue("integer"), qint64(1) << 40);
    EXPECT_EQ(reread.integerValue("negative"), -3);
    EXPECT_EQ(reread.integerValue("real"), 2);
    EXPECT_EQ(reread.integerValue("negativeReal"), -2);
    EXPECT_EQ(reread.integerValue("yes"), 1);
    EXPECT_DOUBLE_EQ(reread.doubleValue("real"), 2.5);
    EXPECT_EQ(reread.stringValue("text"), "Quillory, the app");
    EXPECT_EQ(reread.arrayValue("none"), QVariantList {});
    EXPECT_EQ(reread.arrayValue("one"), QVariantList { "only" });
    EXPECT_EQ(reread.arrayValue("oneString"), QVariantList { "only" });
    EXPECT_EQ(reread.arrayValue("several"), (QVariantList { "a", "b, c" }));
    EXPECT_EQ(reread.arrayValue("numbers").size(), 2);
    // Compared through toInt(), so the elements need not come back with their integer type.
    EXPECT_EQ(reread.arrayValue("numbers").value(1).toInt(), 2);
    EXPECT_EQ(reread.dictionaryValue("dictionary").value("column").toString(), "size");
    EXPECT_TRUE(reread.dictionaryValue("dictionary").value("ascending").toBool());
    EXPECT_FALSE(reread.boolValue("missing"));
    EXPECT_EQ(reread.integerValue("missing"), 0);
    EXPECT_TRUE(reread.arrayValue("missing").isEmpty());
}

TEST_F(UserDefaultsTest, ObserversSeeChangesOfTheirKeyOnTheirThread)
{
    defaults.registerDefaults({ { "displayYellowTriangle", true } });
    // Held by pointer so that the test can destroy it while the defaults live on.
    auto context = std::make_unique<QObject>();
    QVariantList seen;
    int otherKey = 0;
    defaults.observe("displayYellowTriangle", context.get(), [&](const QVariant& value) {
        EXPECT_TRUE(isMainThread());
        seen.push_back(value);
    });
    defaults.observe("somethingElse", context.get(), [&](const QVariant&) { ++otherKey; });

    defaults.set("displayYellowTriangle", false);
    // A change made on the observer's own thread is delivered before set() returns; no events are
    // processed first.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen.back().toBool());

    // The thread has ended before the loop spins, so the call has to wait in the main thread's
    // queue until waitUntil() runs it.
    std::thread([&] { defaults.remove("displayYellowTriangle"); }).join();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen.back().toBool()) << "after removal the registered default is seen";
    EXPECT_EQ(otherKey, 0);

    context.reset();
    defaults.set("displayYellowTriangle", false);
    // Gives a call that was wrongly queued the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(UserDefaultsTest, RemovedObserverIsNotCalled)
{
    QObject context;
    int calls = 0;
    auto token = defaults.observe("key", &context, [&](const QVariant&) { ++calls; });
    defaults.set("key", 1);
    // The context is still alive, so it is the token alone that ends the observation.
    defaults.removeObserver(token);
    defaults.set("key", 2);
    EXPECT_EQ(calls, 1);
}
