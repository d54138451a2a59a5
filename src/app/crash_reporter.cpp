/*
 * Decides whether the last crash log is to be offered, and posts it when asked.
 * hasPendingCrashReport() compares the newest log with the date and version kept in the user
 * defaults, then moves that date forward. It also sets the file and the earlier date that later
 * steps use, so it comes first. sendReport() wraps the document from reportDocument() in a
 * multipart form, and its reply handler puts the earlier date back on failure. The journal is read
 * in the background and its text handed over on the main thread.
 */
#include "app/crash_reporter.h"

#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QXmlStreamReader>

#include <algorithm>

namespace qy {
namespace {

const QString kSeparator = QStringLiteral("**********\n\n");

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// Text inside a CDATA section: a "]]>" in it would end the section early.
QString cdata(const QString& text)
{
    QString safe = text;
    // The mark is cut in two: one section ends after its "]]" and a new one opens with its ">", so
    // a parser that joins the sections reads the original text back.
    safe.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[%1]]>").arg(safe);
}

// Empty when the file cannot be opened, so a machine without these entries still gets a report.
QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

// "12" of /etc/os-release becomes "12.0.0".
QString systemVersion()
{
    QFile file(QStringLiteral("/etc/os-release"));
    QStringList parts;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The prefix is 11 characters long. VERSION_ID="22.04" gives the parts 22 and 04,
            // which the padding below turns into 22.04.0; without the file or the line the result
            // is 0.0.0.
            if (line.startsWith("VERSION_ID="))
                parts = QString::fromUtf8(line.mid(11)).remove(QLatin1Char('"')).split(QLatin1Char('.'));
        }
    }
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

QString machineModel()
{
    const QString vendor = firstLine(QStringLiteral("/sys/devices/virtual/dmi/id/sys_vendor"));
    const QString product = firstLine(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    // Trimming drops the space left over when only one of the two names could be read.
    return QStringList { vendor, product }.join(QLatin1Char(' ')).trimmed();
}

// A boundary that the body does not contain.
QByteArray boundaryFor(const QByteArray& body)
{
    QByteArray boundary = "----FOO";
    // A body that held the boundary would be split there by the server, so random hexadecimal
    // endings are tried until one is absent.
    while (body.contains(boundary))
        boundary = "----FOO" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    return boundary;
}

// Keeps the largest number found in a "result" element: 1 and 3 give 3. Text that is not a number
// counts as 0, and a reply without such an element leaves the -1.
int highestResult(const QByteArray& reply)
{
    int highest = -1;
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("result"))
            highest = std::max(highest, xml.readElementText().trimmed().toInt());
    }
    return highest;
}

} // namespace

CrashReporter::CrashReporter(Setup setup, QObject* parent) : QObject(parent), m_setup(std::move(setup)) { }

bool CrashReporter::hasPendingCrashReport()
{
    auto& defaults = platform::UserDefaults::standard();
    const QString storedVersion = defaults.stringValue(AppVersionKey);
    const QDateTime lastCrash = defaults.value(LastCrashDateKey).toDateTime();
    // A changed version or a missing date sets a new starting point: only a log modified after
    // this moment can be offered by a later call.
    if (storedVersion.isEmpty() || storedVersion != m_setup.version || !lastCrash.isValid()) {
        defaults.set(AppVersionKey, m_setup.version);
        defaults.set(LastCrashDateKey, QDateTime::currentDateTimeUtc());
        return false;
    }
    m_crashFile = searchCrashLogFile(m_setup.crashFolder, m_setup.applicationName);
    if (m_crashFile.isEmpty())
        return false;
    const QFileInfo info(m_crashFile);
    // Once a log has been offered, the stored date is its own modification time, so an equal date
    // has to count as handled.
    if (info.lastModified() <= lastCrash || info.size() == 0)
        return false;
    // Kept for the reply handler in sendReport(), as the stored date is overwritten next.
    m_previousCrashDate = lastCrash;
    defaults.set(LastCrashDateKey, info.lastModified().toUTC());
    return true;
}

QString CrashReporter::searchCrashLogFile(const QString& folder, const QString& applicationName)
{
    QFileInfoList logs;
    // QDir::Time alone puts the newest first; reversed, the newest match is the last one appended.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
        if (entry.fileName().startsWith(applicationName))
            logs.append(entry);
    }
    return logs.isEmpty() ? QString() : logs.last().absoluteFilePath();
}

QString CrashReporter::crashLogContent(const QString& crashFile)
{
    QFile file(crashFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Without a separator split() yields a single part, so the whole log is returned.
    return QString::fromUtf8(file.readAll()).split(kSeparator).last();
}

QString CrashReporter::consoleContent(const QStringList& logLines, const QString& applicationName)
{
    const QString marker = applicationName + QLatin1Char('[');
    QStringList lines;
    for (const QString& line : logLines) {
        if (line.contains(marker))
            lines.append(line);
    }
    QString content;
    // Walks back from the newest line. With 150 matches it takes the indices 149 down to 51, which
    // are 99 lines; with fewer, the test against 0 ends it.
    for (qsizetype i = lines.size() - 1; i >= 0 && i >= lines.size() - MaxConsoleLines; --i)
        content += lines[i] + QLatin1Char('\n');
    if (content.size() > MaxConsoleCharacters)
        content = content.mid(content.size() - 1 - MaxConsoleCharacters, MaxConsoleCharacters);
    return content;
}

QStringList CrashReporter::recentLogLines(const QString& applicationName)
{
    QProcess journal;
    journal.start(QStringLiteral("journalctl"), { QStringLiteral("-q"), QStringLiteral("--no-pager"), QStringLiteral("-o"),
                                                   QStringLiteral("short"), QStringLiteral("-t"), applicationName,
                                                   QStringLiteral("-n"), QString::number(MaxConsoleLines) });
    // Also false when journalctl could not be started. After the kill, the second wait lets the
    // process end before the QProcess is destroyed.
    if (!journal.waitForFinished(JournalWaitMs)) {
        journal.kill();
        journal.waitForFinished();
        return {};
    }
    return QString::fromUtf8(journal.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void CrashReporter::readConsoleContent(QObject* context, std::function<void(const QString&)> done) const
{
    // The name is copied, so the work does not need the reporter to stay alive. The context is
    // tested on the main thread just before the call, because it may go away while the journal is
    // being read.
    platform::onBackground([name = m_setup.applicationName, context = QPointer(context), done = std::move(done)] {
        const QString content = consoleContent(recentLogLines(name), name);
        platform::onMain([context, done, content] {
            if (context)
                done(content);
        });
    });
}

QByteArray CrashReporter::reportDocument(const QString& crash, const QString& description) const
{
    const auto anonymous = [](QString text) {
        const QString home = QDir::homePath();
        // A home folder of "/" is left alone, or every slash in the text would become "~".
        if (home.size() > 1)
            text.replace(home, QStringLiteral("~"));
        return text;
    };
    // One arg() call fills in all the values and does not search the inserted text for
    // placeholders, so a "%1" typed in the description stays as it is. The version goes into two
    // elements through %4.
    const QString element = QStringLiteral(
        "<crash><applicationname>%1</applicationname><bundleidentifier>%2</bundleidentifier>"
        "<systemversion>%3</systemversion><senderversion>%4</senderversion><version>%4</version>"
        "<platform>%5</platform><userid></userid><contact></contact><description>%6</description>"
        "<log>%7</log></crash>")
                                .arg(escaped(m_setup.applicationName), escaped(m_setup.bundleIdentifier),
                                    escaped(systemVersion()), escaped(m_setup.version), escaped(machineModel()),
                                    cdata(anonymous(description)), cdata(anonymous(crash)));
    return QStringLiteral("<crashes>%1</crashes>").arg(element).toUtf8();
}

void CrashReporter::sendReport(const QString& crash, const QString& description)
{
    const QByteArray document = reportDocument(crash, description);
    const QByteArray boundary = boundaryFor(document);
    const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"xmlstring\"\r\n\r\n" + document
                            + "\r\n--" + boundary + "--\r\n";
    QNetworkRequest request(m_setup.submissionUrl);
    // In milliseconds. A transfer that stalls this long is aborted and finishes with an error, so
    // reportFailed follows.
    request.setTransferTimeout(15000);
    request.setRawHeader("User-Agent", "Quillory-CrashReporter");
    request.setRawHeader("Accept-Encoding", "gzip");
    request.setRawHeader("Content-type", "multipart/form-data; boundary=" + boundary);
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply* reply = m_network->post(request, body);
    // Having the reporter as context drops the handler if the reporter is destroyed first. The
    // reply is released with deleteLater() because the handler runs inside its own signal.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 400) {
            emit reportSent(highestResult(reply->readAll()));
            return;
        }
        // Offered again at the next launch.
        if (m_previousCrashDate.isValid())
            platform::UserDefaults::standard().set(LastCrashDateKey, m_previousCrashDate);
        const QString error = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                        : tr("The server answered %1.").arg(status);
        LGLogError("Crash report not sent: %@", error);
        emit reportFailed(error);
    });
}

} // namespace qy
