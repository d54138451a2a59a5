/*
 * Checks how a crash log becomes a pending report, is joined with lines from the system journal,
 * and is posted to a local HTTP server. The fixture writes logs of a chosen age into a temporary
 * folder and keeps the user defaults in a file there, because the date of the last handled crash
 * and the last seen version steer hasPendingCrashReport(). Asking that question also updates those
 * records, so the order of calls within a test matters. The dialog tests put their own journalctl
 * first in the PATH, which lets them choose both the console lines and the moment they arrive.
 */
#include "app/crash_report_dialog.h"
#include "app/crash_reporter.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/local_http_server.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <utime.h>

namespace qy {
namespace {

// Gives each test its own log folder and defaults file, with helpers that set the two dates being
// compared: that of a log and that of the last handled crash.
class CrashReporterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The defaults object is shared by the whole process, so it is pointed at this test's
        // folder before any reporter reads or writes a key.
        platform::UserDefaults::standard().useFile(m_dir.filePath(QStringLiteral("defaults.ini")));
    }
    void TearDown() override
    {
        // Without these two keys the next reporter sees a first run. They are removed here, while
        // m_dir still exists, since the fixture's members are destroyed only after TearDown.
        platform::UserDefaults::standard().remove(CrashReporter::LastCrashDateKey);
        platform::UserDefaults::standard().remove(CrashReporter::AppVersionKey);
    }

    // The version is compared with the one kept in the defaults: a test that expects an offer must
    // have stored the same one first. The url matters only to tests that send.
    CrashReporter::Setup setup(const QString& version = QStringLiteral("1.0"), const QUrl& url = {}) const
    {
        return { m_dir.filePath(QStringLiteral("CrashReports")), QStringLiteral("quillory"), QStringLiteral("Quillory"),
            QStringLiteral("org.quillory.Quillory"), version, url };
    }

    // A crash log written secondsAgo seconds ago.
    QString writeLog(const QString& name, const QByteArray& text, int secondsAgo)
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("CrashReports")));
        const QString path = m_dir.filePath(QStringLiteral("CrashReports/") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // The file is closed before its time is set: buffered text written out later would move
        // the modification time back to now.
        file.close();
        const time_t when = time(nullptr) - secondsAgo;
        utimbuf times { when, when };
        utime(QFile::encodeName(path).constData(), &times);
        return path;
    }

    // A log counts as newer when its own secondsAgo is the smaller number: with 60 stored here, a
    // log written with 10 is offered.
    static void storeLastCrash(int secondsAgo)
    {
        platform::UserDefaults::standard().set(
            CrashReporter::LastCrashDateKey, QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
    }

    QTemporaryDir m_dir;
};

// A system journal that answers when the test says so: a "journalctl" first
// in the PATH that waits for its answer file, then prints it.
class SlowJournal {
public:
    // Has to be constructed before the dialog that queries the journal, since it works by changing
    // the PATH. The old PATH is saved by the initializer, before the body changes it.
    explicit SlowJournal(const QString& folder)
        : m_folder(folder), m_path(qgetenv("PATH"))
    {
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/journalctl"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script leaves the file "asked" as a sign that it was started, then looks for
        // "answer" every 0.02 seconds. The single arg() fills in every %1.
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1/asked'\nwhile [ ! -e '%1/answer' ]; do sleep 0.02; done\n"
                                    "cat '%1/answer'\n")
                         .arg(folder)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the new folder, as the script itself needs touch, sleep and
        // cat from it.
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_path);
    }
    ~SlowJournal() { qputenv("PATH", m_path); }

    bool asked() const { return QFile::exists(m_folder + QStringLiteral("/asked")); }
    // Lets the waiting script finish. It can be called before the script starts, which then prints
    // at once, but only once per folder, because QFile::rename does not replace an existing file.
    void answer(const QByteArray& lines)
    {
        // Written under another name and renamed when complete, so the script, which only tests
        // that "answer" exists, cannot print half of it.
        QFile file(m_folder + QStringLiteral("/answer.part"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        file.close();
        EXPECT_TRUE(QFile::rename(file.fileName(), m_folder + QStringLiteral("/answer")));
    }

private:
    QString m_folder;
    QByteArray m_path;
};

TEST_F(CrashReporterTest, ALogIsOfferedOnceAndOnlyWhenNewerThanTheLastHandled)
{
    writeLog(QStringLiteral("quillory_old.crash"), "**********\n\nold", 100);
    // The first run, and the first run of a new version, offer nothing.
    EXPECT_FALSE(CrashReporter(setup()).hasPendingCrashReport());
    // The check above recorded 1.0, so 1.1 counts as a new version; this check in turn records
    // 1.1, which the later ones rely on.
    EXPECT_FALSE(CrashReporter(setup(QStringLiteral("1.1"))).hasPendingCrashReport());
    EXPECT_EQ(platform::UserDefaults::standard().stringValue(CrashReporter::AppVersionKey), QStringLiteral("1.1"));

    // From here on the log of 100 seconds ago is too old, while those of 20 and 30 seconds ago are
    // newer than the last crash.
    storeLastCrash(50);
    // Newer than the logs offered below, but without the "quillory" prefix: it would win if names
    // were not checked.
    writeLog(QStringLiteral("other_app.crash"), "not ours", 10);
    writeLog(QStringLiteral("quillory_empty.crash"), "", 5);
    // The newest of ours is empty: nothing, and its date is not kept.
    EXPECT_FALSE(CrashReporter(setup(QStringLiteral("1.1"))).hasPendingCrashReport());
    // Left in place, the empty log would remain the newest of ours and hide the one expected next.
    QFile::remove(m_dir.filePath(QStringLiteral("CrashReports/quillory_empty.crash")));

    const QString newer = writeLog(QStringLiteral("quillory_new.crash"), "first\n**********\n\nthe crash", 20);
    writeLog(QStringLiteral("quillory_older.crash"), "older", 30);
    CrashReporter reporter(setup(QStringLiteral("1.1")));
    ASSERT_TRUE(reporter.hasPendingCrashReport());
    EXPECT_EQ(reporter.crashFile(), newer);
    // Only what follows the row of asterisks and its blank line is kept, so "first" is dropped.
    EXPECT_EQ(CrashReporter::crashLogContent(newer), QStringLiteral("the crash"));
    // The offer above recorded its date. Neither that log nor the one ten seconds older is offered
    // now.
    EXPECT_FALSE(CrashReporter(setup(QStringLiteral("1.1"))).hasPendingCrashReport());
}

TEST_F(CrashReporterTest, ConsoleKeepsTheNewest99LinesOfTheApplicationNewestFirst)
{
    QStringList lines;
    for (int i = 0; i < 150; ++i) {
        lines.append(QStringLiteral("Dec 12 10:00:00 host quillory[42]: line %1").arg(i));
        lines.append(QStringLiteral("Dec 12 10:00:00 host other[7]: noise %1").arg(i));
    }
    const QStringList shown = CrashReporter::consoleContent(lines, QStringLiteral("quillory")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(shown.size(), 99);
    EXPECT_TRUE(shown.first().endsWith(QStringLiteral("line 149")));
    EXPECT_TRUE(shown.last().endsWith(QStringLiteral("line 51")));

    // Each line has 13 + 1000 characters, so 99 of them come to more than 100,000: the line limit
    // is met and the limit on characters has to cut the text.
    const QStringList longLines(99, QStringLiteral("quillory[1]: ") + QString(1000, QLatin1Char('x')));
    EXPECT_EQ(CrashReporter::consoleContent(longLines, QStringLiteral("quillory")).size(), CrashReporter::MaxConsoleCharacters);
}

// The report is well-formed XML whatever the user typed, carries no home
// folder, and its boundary never occurs inside it.
TEST_F(CrashReporterTest, TheReportIsPostedAsAnEscapedDocumentInAMultipartForm)
{
    // The reply holds two results, and the last one, 5, is the value expected from reportSent.
    test::LocalHttpServer server(200, "<reply><result>2</result><result>5</result></reply>");
    CrashReporter reporter(setup(QStringLiteral("1.0"), server.url(QStringLiteral("/crashreports/crash_v200.php"))));
    // A value the reply does not contain, so the wait below can tell that the signal has come.
    int result = -2;
    QObject::connect(&reporter, &CrashReporter::reportSent, [&result](int value) { result = value; });
    // Each piece is a trap: the home folder must be shortened, "]]>" would end a CDATA section,
    // "------FOO" looks like the start of a delimiter, and & and < are XML syntax.
    const QString crash = QDir::homePath() + QStringLiteral("/bin/quillory crashed ]]> ------FOO & <stop>");
    reporter.sendReport(crash, QStringLiteral("Comments:\nI pressed <Clean> & it ]]> died"));
    ASSERT_TRUE(test::waitUntil([&] { return result != -2; }));
    EXPECT_EQ(result, 5);

    EXPECT_TRUE(server.request.startsWith("POST /crashreports/crash_v200.php "));
    EXPECT_EQ(server.header("User-Agent"), "Quillory-CrashReporter");
    const QByteArray contentType = server.header("Content-type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=----FOO"));
    const QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
    // A delimiter line is two hyphens plus the boundary from the header, so "----FOO..." appears
    // in the body as "------FOO...", just as in the crash text above.
    const QByteArray prefix = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"xmlstring\"\r\n\r\n";
    const QByteArray suffix = "\r\n--" + boundary + "--\r\n";
    const QByteArray body = server.body();
    ASSERT_TRUE(body.startsWith(prefix) && body.endsWith(suffix));
    const QByteArray document = body.mid(prefix.size(), body.size() - prefix.size() - suffix.size());
    EXPECT_FALSE(document.contains(boundary));
    EXPECT_FALSE(document.contains(QDir::homePath().toUtf8()));

    QXmlStreamReader xml(document);
    QMap<QString, QString> fields;
    // The two container elements are skipped, because readElementText() raises an error on an
    // element that has children.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("crashes")
            && xml.name() != QLatin1String("crash"))
            fields.insert(xml.name().toString(), xml.readElementText());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(fields.value(QStringLiteral("applicationname")), QStringLiteral("quillory"));
    EXPECT_EQ(fields.value(QStringLiteral("version")), QStringLiteral("1.0"));
    EXPECT_EQ(fields.value(QStringLiteral("description")), QStringLiteral("Comments:\nI pressed <Clean> & it ]]> died"));
    EXPECT_EQ(fields.value(QStringLiteral("log")), QStringLiteral("~/bin/quillory crashed ]]> ------FOO & <stop>"));
}

TEST_F(CrashReporterTest, AFailedUploadIsReportedAndTheLogOfferedAgain)
{
    // With no stored version this would be a first run, and nothing would be offered.
    platform::UserDefaults::standard().set(CrashReporter::AppVersionKey, QStringLiteral("1.0"));
    storeLastCrash(60);
    writeLog(QStringLiteral("quillory_x.crash"), "**********\n\nboom", 10);
    test::LocalHttpServer server(500, "oops");
    CrashReporter reporter(setup(QStringLiteral("1.0"), server.url(QStringLiteral("/crashreports/crash_v200.php"))));
    ASSERT_TRUE(reporter.hasPendingCrashReport());
    QString error;
    QObject::connect(&reporter, &CrashReporter::reportFailed, [&error](const QString& text) { error = text; });
    reporter.sendReport(QStringLiteral("boom"), QString());
    ASSERT_TRUE(test::waitUntil([&] { return !error.isEmpty(); }));
    // Asking above recorded the log's date, which would normally rule out a second offer. A new
    // reporter offers it again, so the failure has to undo that record in the shared defaults.
    EXPECT_TRUE(CrashReporter(setup(QStringLiteral("1.0"))).hasPendingCrashReport());
}

TEST_F(CrashReporterTest, TheDialogSendsTheDescriptionWithTheConsoleLines)
{
    platform::UserDefaults::standard().set(CrashReporter::AppVersionKey, QStringLiteral("1.0"));
    storeLastCrash(60);
    writeLog(QStringLiteral("quillory_x.crash"), "**********\n\nSignal: SIGSEGV (segmentation fault)\nBacktrace:\n...", 10);
    test::LocalHttpServer server(200, "<result>1</result>");
    CrashReporter reporter(setup(QStringLiteral("1.0"), server.url(QStringLiteral("/crashreports/crash_v200.php"))));
    ASSERT_TRUE(reporter.hasPendingCrashReport());
    SlowJournal journal(m_dir.filePath(QStringLiteral("bin")));
    // Answered before the dialog exists, so the script does not wait; the lines still arrive
    // through the event loop.
    journal.answer("Dec 12 10:00:00 host quillory[3]: Loaded 12 libraries\n");
    CrashReportDialog dialog(reporter);
    dialog.show();
    ASSERT_TRUE(test::waitUntil([&] { return dialog.crashLogView()->toPlainText().contains(QStringLiteral("Loaded 12")); }));
    test::saveScreenshot(&dialog);
    dialog.detailsButton()->click();
    test::saveScreenshot(&dialog, QStringLiteral("details"));
    EXPECT_TRUE(dialog.crashLogView()->toPlainText().startsWith(QStringLiteral("Signal: SIGSEGV")));
    dialog.descriptionField()->setPlainText(QStringLiteral("Line one\nLine two"));
    int sent = 0;
    QObject::connect(&reporter, &CrashReporter::reportSent, [&sent] { ++sent; });
    dialog.submitButton()->click();
    // The dialog is accepted as soon as the click returns, before the event loop runs here to wait
    // for the server's reply.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(test::waitUntil([&] { return sent == 1; }));
    EXPECT_TRUE(server.body().contains(
        "Comments:\nLine one\nLine two\n\nConsole:\nDec 12 10:00:00 host quillory[3]: Loaded 12 libraries"));
}

// The dialog opens without waiting for the system journal, which may take
// seconds to answer: the window stays live meanwhile, and the journal's
// lines join the log when they come.
TEST_F(CrashReporterTest, TheDialogOpensWithoutWaitingForTheJournal)
{
    platform::UserDefaults::standard().set(CrashReporter::AppVersionKey, QStringLiteral("1.0"));
    storeLastCrash(60);
    writeLog(QStringLiteral("quillory_x.crash"), "**********\n\nSignal: SIGABRT (aborted)", 10);
    CrashReporter reporter(setup(QStringLiteral("1.0")));
    ASSERT_TRUE(reporter.hasPendingCrashReport());
    SlowJournal journal(m_dir.filePath(QStringLiteral("bin")));
    CrashReportDialog dialog(reporter);
    // open() returns at once, unlike exec(), so the test can go on while the dialog is showing.
    dialog.open();
    dialog.detailsButton()->click();
    // From here the script is known to be running and waiting, so what follows really happens
    // while the journal is silent.
    ASSERT_TRUE(test::waitUntil([&] { return journal.asked(); }));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // Ten ticks of 10 ms can only be counted if the event loop keeps turning; a dialog blocked on
    // the journal would stop them.
    EXPECT_TRUE(test::waitUntil([&] { return ticks >= 10; }));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.crashLogView()->toPlainText(), QStringLiteral("Signal: SIGABRT (aborted)"));
    test::saveScreenshot(&dialog, QStringLiteral("waiting_for_journal"));

    journal.answer("Dec 12 09:59:58 host quillory[9]: Cleaning 3 libraries\n"
                   "Dec 12 09:59:59 host quillory[9]: Removed Render Files of Trip\n");
    ASSERT_TRUE(test::waitUntil([&] { return dialog.crashLogView()->toPlainText().contains(QStringLiteral("Removed")); }));
    // The journal gives its lines oldest first. The view shows them newest first, after the crash
    // log and a blank line.
    EXPECT_EQ(dialog.crashLogView()->toPlainText(),
              QStringLiteral("Signal: SIGABRT (aborted)\n\nDec 12 09:59:59 host quillory[9]: Removed Render Files of Trip\n"
                             "Dec 12 09:59:58 host quillory[9]: Cleaning 3 libraries\n"));
    test::saveScreenshot(&dialog, QStringLiteral("journal_arrived"));
}

} // namespace
} // namespace qy
