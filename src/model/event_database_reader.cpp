/*
 * Walks the object tables of an event's and its projects' databases and hands what it finds to the
 * model objects. Chain does the walking: it turns the keys of one query into the IN list of the
 * next, so a path through parent and child collections is a run of nested calls, and a first
 * failure silences the rest. Projects are read first, because whether one of them gave notes
 * decides if the event's database is searched for notes too. Results wait in memory until both
 * kinds of database are done, then are set on the projects and announced.
 */
#include "model/event_database_reader.h"

#include "database/sq_database.h"
#include "database/sq_result_set.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/catalogue_text.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/model_notifications.h"
#include "model/project_instance.h"
#include "platform/archivable.h"
#include "platform/keyed_unarchiver.h"
#include "platform/safe_read.h"

#include <QHash>

#include <optional>

namespace qy {

namespace {

// The slash belongs to the prefix: a folder such as "Original Media Old/" does not match, and
// cutting the prefix leaves a path without a leading slash.
const QString kOriginalMediaPrefix = QStringLiteral("Original Media/");

// The text of a value that really is text. QVariant would also turn numbers into strings, so
// another type gives a null string, which callers can tell from an empty text.
QString valueText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The strings of an archived set or array, in the order of its elements. Another kind of value
// gives an empty list.
QStringList stringsOf(const QVariant& value)
{
    QVariantList elements;
    if (value.canConvert<platform::ArchiveSet>() && value.typeId() == qMetaTypeId<platform::ArchiveSet>())
        elements = value.value<platform::ArchiveSet>().values;
    else if (value.typeId() == QMetaType::QVariantList)
        elements = value.toList();
    QStringList strings;
    for (const QVariant& element : elements) {
        // Elements of another type are skipped, not converted, so a number among the keywords does
        // not become a keyword.
        if (element.typeId() == QMetaType::QString)
            strings.append(element.toString());
    }
    return strings;
}

// One open database and the chains of key lists through its tables. A key
// list is text of the form "(k1, k2)", ready to follow IN; an empty list is a
// null string, and a chain stops at the first null.
class Chain {
public:
    // Shares ownership of the database but neither opens nor closes it: the caller does both, and
    // closes once the last query is done.
    explicit Chain(std::shared_ptr<SQDatabase> db) : m_db(std::move(db)) { }

    // Null once a query failed (a locked or damaged database): the rest of
    // the read would only fail again, each after the busy timeout.
    std::unique_ptr<SQResultSet> query(const QString& sql) const
    {
        // A null query is a chain that ended earlier, not an error, so it leaves the failure mark
        // alone.
        if (m_failed || sql.isNull())
            return nullptr;
        std::unique_ptr<SQResultSet> rows = m_db->executeQuery(sql);
        if (!rows)
            fail();
        return rows;
    }

    // Whether the rows ended by an error rather than by their end.
    void check(const SQResultSet& rows) const
    {
        // next() returns false both at the end and on an error, so a loop over rows needs this
        // test afterwards to tell a short list from a complete one.
        if (rows.hadError())
            fail();
    }

    // The key list of one column over every row of the query.
    QString keyList(const QString& sql, int column = 0) const
    {
        std::unique_ptr<SQResultSet> rows = query(sql);
        if (!rows)
            return QString();
        QStringList keys;
        // Keys go into the text as numbers, so nothing written in the database can become part of
        // the next statement.
        while (rows->next())
            keys.append(QString::number(rows->longForColumnIndex(column)));
        // After an error the keys read so far are still returned, but the mark set here makes the
        // next query return nothing. It comes before close(), while the result set still stands
        // where it stopped.
        check(*rows);
        rows->close();
        // Keys 3 and 8 give "(3, 8)". No rows give a null string, never "()", and that null is
        // what stops the chain.
        return keys.isEmpty() ? QString() : QLatin1Char('(') + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }

    // The query with the list put in; a null list gives a null query.
    static QString in(const char* sql, const QString& list)
    {
        return list.isNull() ? QString() : QString::fromLatin1(sql).arg(list);
    }

    // The value of one column in the first row, or nothing for a null query, a failed one or one
    // without rows. The statements have no ORDER BY, so which row comes first is left to SQLite.
    std::optional<qint64> firstKey(const QString& sql, int column = 0) const
    {
        if (sql.isNull())
            return std::nullopt;
        std::unique_ptr<SQResultSet> rows = query(sql);
        if (!rows)
            return std::nullopt;
        // No row may mean no match or a read error; only the second marks the chain as failed.
        if (!rows->next()) {
            check(*rows);
            return std::nullopt;
        }
        const qint64 key = rows->longForColumnIndex(column);
        rows->close();
        return key;
    }

    // One step down the tree: the keys of the collections whose parent is in the list. They are of
    // mixed types, so a listOf() or firstKey() usually follows to pick those of one type and name.
    QString children(const QString& list) const
    {
        return list.isNull() ? QString() : keyList(in("SELECT Z_3CHILDCOLLECTIONS FROM Z_3CHILDCOLLECTIONS WHERE Z_3PARENTCOLLECTIONS IN %1", list));
    }

    // The same step from a single key: 7 becomes the list "(7)". No key gives a null list, so the
    // result of firstKey() can be passed in untested.
    QString childrenOf(std::optional<qint64> key) const
    {
        return key ? children(QStringLiteral("(%1)").arg(*key)) : QString();
    }

    // The filter between two steps down: the statement holds %1 where the list goes and keeps
    // those keys that match its type and name.
    QString listOf(const char* sql, const QString& list) const
    {
        return list.isNull() ? QString() : keyList(in(sql, list));
    }

    // The dictionary archived in a metadata row; empty when there is none or
    // when it cannot be read.
    QVariantMap metadata(std::optional<qint64> key) const
    {
        if (!key)
            return {};
        // This method binds its key and so does not go through query(); it has to honour the
        // failure mark itself.
        if (m_failed)
            return {};
        std::unique_ptr<SQResultSet> rows =
            m_db->executeQuery(QStringLiteral("SELECT ZDICTIONARYDATA FROM ZCOLLECTIONMD WHERE Z_PK == ?"), {*key});
        if (!rows) {
            fail();
            return {};
        }
        if (!rows->next()) {
            check(*rows);
            return {};
        }
        const QByteArray blob = rows->dataForColumnIndex(0);
        rows->close();
        if (blob.isEmpty())
            return {};
        // An archive that cannot be decoded costs only this row: it is logged and reads as empty,
        // and the chain is not marked as failed. Failure is kept for errors of the database
        // itself.
        const Result<QVariant> value = platform::KeyedUnarchiver::unarchivedValue(blob);
        if (!value) {
            LGLogWarn("Cannot read the metadata %@ of %@: %@", *key, m_db->databasePath(), value.error());
            return {};
        }
        // The root of the archive may be of any type; one that is not a dictionary counts as no
        // metadata.
        return value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap();
    }

    // To be asked after the last query: once true, empty results may mean "not read" instead of
    // "not there", and the caller drops what it gathered.
    bool failed() const { return m_failed; }

private:
    // Logs the first failure only, since the later steps of a chain would repeat it. The
    // database's last error message has to be taken now, before another call replaces it.
    void fail() const
    {
        if (!m_failed)
            LGLogWarn("Cannot read %@: %@", m_db->databasePath(), m_db->lastErrorMessage());
        m_failed = true;
    }

    std::shared_ptr<SQDatabase> m_db;
    // Mutable so that the const query methods can record a failure. It is never reset: a Chain
    // serves one reading of one database.
    mutable bool m_failed = false;
};

// Opens the database file in a bundle folder for reading, or logs and returns null. "what" is just
// the word for the log.
std::shared_ptr<SQDatabase> openDatabase(const QString& folder, const char* what)
{
    const QString path = folder + QLatin1Char('/') + BundleLayout::EventDatabase;
    // SQLite would follow a link and block on a FIFO: only a regular file goes.
    if (const Status regular = platform::checkRegularFile(path); !regular) {
        LGLogError("Can't open %s database: %@", what, regular.error());
        return nullptr;
    }
    std::shared_ptr<SQDatabase> db = SQDatabase::databaseWithPath(path);
    db->setBusyTimeout(1.0);
    // NOFOLLOW makes SQLite itself refuse a link, in case the path changed after the check above.
    // Read-only without the create flag means a missing file is an error, not a new empty
    // database.
    if (!db->openWithFlags(SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW)) {
        LGLogError("Can't open %s database at %@", what, path);
        return nullptr;
    }
    return db;
}

// What one project's database tells. The defaults are what a project gets when its database cannot
// be read: empty but non-null texts and no identifier.
struct ProjectFacts {
    QString info = QStringLiteral("");
    QString notes = QStringLiteral("");
    QString mediaIdentifier;
    // Kept apart from the text, since a project may hold a note that is empty; that still counts
    // as having given notes.
    bool gaveNotes = false;
};

// Makes two walks from different roots: one down to the sequence information, for the description
// and the identifier, the other down to the primary object of the sequence, for the notes.
ProjectFacts readProject(const Chain& db, const QString& eventName, CatalogueText& text)
{
    ProjectFacts facts;
    // A step without a match turns the following ones into null queries, so the walk needs no
    // tests in between and ends with an empty dictionary.
    const QString sequenceSets = db.childrenOf(db.firstKey(QStringLiteral("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFMediaEventProject\"")));
    const QString infos = db.childrenOf(db.firstKey(Chain::in(
        "SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"sequenceInfo\" AND Z_PK IN %1", sequenceSets)));
    const QVariantMap sequence = db.metadata(
        db.firstKey(Chain::in("SELECT ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFSequenceInfo\" AND Z_PK IN %1", infos)));
    facts.info = EventDatabaseReader::sequenceDescription(sequence, eventName);
    facts.mediaIdentifier = text.name(valueText(sequence.value(QStringLiteral("mediaIdentifier"))));

    // Goes down by turns: children() reaches the next level and listOf() keeps the wanted
    // collections of it, from project data through owned media and sequence to primary object.
    QString list = db.childrenOf(db.firstKey(QStringLiteral("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFMediaEventProjectData\"")));
    list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"ownedMedia\" AND Z_PK IN %1", list));
    list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredSequence\" AND Z_PK IN %1", list));
    list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"primaryObject\" AND Z_PK IN %1", list));
    if (list.isNull())
        return facts;
    std::unique_ptr<SQResultSet> rows =
        db.query(Chain::in("SELECT Z_PK, ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredCollection\" AND Z_PK IN %1", list));
    // The first collection with a text note wins. The notes lie one dictionary deeper, under
    // "metadata", and a missing level reads as an empty map.
    while (rows && rows->next()) {
        const QVariant notes = db.metadata(rows->longForColumnIndex(1)).value(QStringLiteral("metadata")).toMap().value(QStringLiteral("notes"));
        if (notes.typeId() == QMetaType::QString) {
            facts.notes = text.note(notes.toString());
            facts.gaveNotes = true;
            break;
        }
    }
    return facts;
}

// Notes of projects kept in the event's database, by the project's media identifier.
QHash<QString, QString> projectNotesFromEvent(const Chain& db, CatalogueText& text)
{
    QHash<QString, QString> notesByIdentifier;
    std::unique_ptr<SQResultSet> data = db.query(QStringLiteral("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFMediaEventProjectData\""));
    // Unlike a project's database, the event's may hold several project data rows, so the walk
    // starts anew from each of them.
    while (data && data->next()) {
        QString list = db.childrenOf(data->longForColumnIndex(0));
        list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"ownedClips\" AND Z_PK IN %1", list));
        list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredSequence\" AND Z_PK IN %1", list));
        list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"primaryObject\" AND Z_PK IN %1", list));
        // This project data leads to no clips; the next may still do so.
        if (list.isNull())
            continue;
        std::unique_ptr<SQResultSet> clips =
            db.query(Chain::in("SELECT Z_PK, ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredClip\" AND Z_PK IN %1", list));
        while (clips && clips->next()) {
            // The identifier is not in the clip's own row: it is in the metadata of the clip
            // reference found below the clip's "media" set.
            const QString media = db.childrenOf(db.firstKey(Chain::in(
                "SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"media\" AND Z_PK IN %1",
                db.childrenOf(clips->longForColumnIndex(0)))));
            const QString identifier = valueText(db.metadata(db.firstKey(Chain::in(
                "SELECT ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFClipRef\" AND Z_PK IN %1", media)))
                                                     .value(QStringLiteral("mediaIdentifier")));
            const QVariant notes = db.metadata(clips->longForColumnIndex(1)).value(QStringLiteral("metadata")).toMap().value(QStringLiteral("notes"));
            // The first note for an identifier stays; later clips with the same one do not replace
            // it.
            if (!identifier.isEmpty() && notes.typeId() == QMetaType::QString && !notesByIdentifier.contains(identifier))
                notesByIdentifier.insert(text.name(identifier), text.note(notes.toString()));
        }
    }
    if (data)
        db.check(*data);
    return notesByIdentifier;
}

// Works in two passes, because a clip knows its media only by a seed: the first maps seeds to file
// paths, the second walks from each collection to its seed and looks the path up. The result is
// keyed by that path.
QVariantMap clipDetails(const Chain& db, CatalogueText& text)
{
    QHash<QString, QString> fileNames; // md5 seed -> path below "Original Media/"
    std::unique_ptr<SQResultSet> reps = db.query(QStringLiteral("SELECT ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFMediaRep\""));
    while (reps && reps->next()) {
        const QVariantMap rep = db.metadata(reps->longForColumnIndex(0));
        const QString seed = rep.value(QStringLiteral("md5Seed")).toString();
        const QString path = valueText(rep.value(QStringLiteral("projectRelativePath")));
        // Media outside "Original Media/" is left out, so clips that use it get no details.
        // "Original Media/Day 1/A.mov" is kept as "Day 1/A.mov".
        if (!seed.isEmpty() && path.startsWith(kOriginalMediaPrefix))
            fileNames.insert(seed, path.mid(kOriginalMediaPrefix.size()));
    }
    if (reps)
        db.check(*reps);

    QVariantMap details;
    std::unique_ptr<SQResultSet> collections =
        db.query(QStringLiteral("SELECT Z_PK, ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredCollection\""));
    while (collections && collections->next()) {
        const QVariantMap collection = db.metadata(collections->longForColumnIndex(1));
        // Without metadata there is no name or note to show, so the longer walk below is spared.
        if (collection.isEmpty())
            continue;
        const QString children = db.childrenOf(collections->longForColumnIndex(0));
        const QString contained = db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSArray\" AND ZNAME LIKE \"containedItems\" AND Z_PK IN %1", children);
        const QString anchored = db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"anchoredItems\" AND Z_PK IN %1", children);

        // Keywords come from the first keyword marker among the anchored items; further markers
        // are not read.
        const QStringList keywords = stringsOf(db.metadata(db.firstKey(Chain::in(
            "SELECT ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredKeywordMarker\" AND Z_PK IN %1",
            db.children(anchored)))).value(QStringLiteral("metadata")).toMap().value(QStringLiteral("keywords")));

        // The way to the seed: contained items, media component, its "media" set, then the asset
        // reference in that set.
        QString list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAnchoredMediaComponent\" AND Z_PK IN %1", db.children(contained)));
        list = db.children(db.listOf("SELECT Z_PK FROM ZCOLLECTION WHERE ZTYPE LIKE \"NSSet\" AND ZNAME LIKE \"media\" AND Z_PK IN %1", list));
        const QString seed = db.metadata(db.firstKey(Chain::in("SELECT ZMETADATA FROM ZCOLLECTION WHERE ZTYPE LIKE \"FFAssetRef\" AND Z_PK IN %1", list)))
                                 .value(QStringLiteral("mediaIdentifier")).toString();
        // An unknown seed gives an empty path, and a clip without a path has no key to be stored
        // under.
        const QString fileName = seed.isEmpty() ? QString() : text.path(fileNames.value(seed));
        if (fileName.isEmpty())
            continue;
        QVariantMap entry;
        const QString displayName = valueText(collection.value(QStringLiteral("displayName")));
        // The name is tested for null and the notes for emptiness: an empty name is still an
        // entry, an empty note is not.
        if (!displayName.isNull())
            entry.insert(QStringLiteral("displayName"), text.name(displayName));
        const QString notes = valueText(collection.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("notes")));
        if (!notes.isEmpty())
            entry.insert(QStringLiteral("notes"), text.note(notes));
        if (!keywords.isEmpty())
            entry.insert(QStringLiteral("keywords"), text.names(keywords));
        // Two collections of the same media file share one key, so the one read later replaces the
        // earlier entry.
        if (!entry.isEmpty())
            details.insert(fileName, entry);
    }
    if (collections)
        db.check(*collections);
    return details;
}

} // namespace

// Scans once, collecting digits until another character ends the number. A minus sign counts only
// directly before the first digit: "{-5, 12}" gives -5 and 12, while "- 5" gives 5.
std::vector<qint64> EventDatabaseReader::integersIn(const QString& text)
{
    std::vector<qint64> integers;
    qint64 value = 0;
    bool inNumber = false;
    bool negative = false;
    // Runs one turn past the end with a null character, so that a number at the very end of the
    // text is stored as well.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QChar();
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            value = value * 10 + (c.unicode() - '0');
            inNumber = true;
            continue;
        }
        if (inNumber)
            integers.push_back(negative ? -value : value);
        // The state is cleared at each character that is not a digit, which is also where a minus
        // sign is remembered for the next one.
        value = 0;
        inNumber = false;
        negative = c == QLatin1Char('-');
    }
    return integers;
}

QString EventDatabaseReader::sequenceDescription(const QVariantMap& metadata, const QString& eventName)
{
    QStringList parts;
    const QString range = valueText(metadata.value(QStringLiteral("mediaRange")));
    if (!range.isNull()) {
        const std::vector<qint64> numbers = integersIn(range);
        // Numbers 0 and 1 are the start and its scale, 2 and 3 the duration and its scale. Fewer
        // numbers leave the scale at 0, which is logged instead of divided by.
        const qint64 value = numbers.size() >= 3 ? numbers[2] : 0;
        const qint64 scale = numbers.size() >= 4 ? numbers[3] : 0;
        if (scale != 0) {
            const qint64 seconds = value / scale;
            // "{{0/2400s, 3600/2400s}}" gives value 3600 and scale 2400: one second with 1200 left
            // over, and 1200 / 100 is 12, so the part reads "00:00:01:12".
            parts.append(QString::asprintf("%02lld:%02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60,
                                           seconds % 60, (value % scale) / 100));
        } else {
            LGLogWarn("Unable to extract duration for project in event %@ with mediaRange %@", eventName, range);
        }
    }
    // Final Cut Pro 11 no longer writes the frame keys at the top: it keeps
    // them in its "videoProps" dictionary.
    const QVariantMap videoProps = metadata.value(QStringLiteral("videoProps")).toMap();
    // A key present at the top wins even if its value is not text; "videoProps" is asked only when
    // the key is missing there.
    const auto frameValue = [&](const QString& key) {
        const QVariant top = metadata.value(key);
        return valueText(top.isValid() ? top : videoProps.value(key));
    };
    const QString frameSize = frameValue(QStringLiteral("frameSize"));
    if (!frameSize.isNull()) {
        const std::vector<qint64> numbers = integersIn(frameSize);
        if (numbers.size() >= 2)
            parts.append(QString::asprintf("%lld x %lld", numbers[0], numbers[1]));
    }
    const QString frameDuration = frameValue(QStringLiteral("frameDuration"));
    if (!frameDuration.isNull()) {
        const std::vector<qint64> numbers = integersIn(frameDuration);
        // The rate is the inverse of the duration, so the first number must not be 0. "100/2400s"
        // gives "24p", "1001/30000s" gives "29.97p", and a first number of 200, as in "200/5000s",
        // gives "25i".
        if (numbers.size() >= 2 && numbers[0] != 0) {
            const float rate = float(numbers[1]) / float(numbers[0]);
            parts.append(QString::asprintf("%g%c", double(rate), numbers[0] == 200 ? 'i' : 'p'));
        }
    }
    return parts.join(QStringLiteral(" - "));
}

// Blocks while it reads, then updates the projects in one go at the end. An event that is null or
// has no path is left as it is.
void EventDatabaseReader::extractEventInformation(const std::shared_ptr<EventInstance>& event)
{
    const QString eventPath = event ? event->fullPath() : QString();
    if (eventPath.isEmpty())
        return;
    const QString eventName = event->displayName();
    const EventProjectList::Projects projects = event->projectList().projects();

    struct Found {
        std::shared_ptr<ProjectInstance> project;
        ProjectFacts facts;
    };
    // Holds the facts until the event's database has been read, since that may still fill in
    // notes.
    std::vector<Found> found;
    bool projectGaveNotes = false;
    for (const std::shared_ptr<ProjectInstance>& project : projects) {
        const QString projectPath = project->fullPath();
        if (projectPath.isEmpty())
            continue;
        Found item {project, {}};
        if (const std::shared_ptr<SQDatabase> db = openDatabase(projectPath, "project")) {
            const Chain chain(db);
            CatalogueText text(db->databasePath());
            item.facts = readProject(chain, eventName, text);
            // After a failure halfway the facts may be incomplete, so the defaults take their
            // place, and gaveNotes falls back to false with them.
            if (chain.failed())
                item.facts = ProjectFacts();
            db->close();
            projectGaveNotes = projectGaveNotes || item.facts.gaveNotes;
        }
        // A project whose database did not open is kept too, with default facts; it can still get
        // notes from the event.
        found.push_back(std::move(item));
    }

    QVariantMap details;
    if (const std::shared_ptr<SQDatabase> db = openDatabase(eventPath, "event")) {
        const Chain chain(db);
        CatalogueText text(db->databasePath());
        // One project with notes of its own is enough to skip the event's notes for the whole
        // event.
        if (!projectGaveNotes) {
            const QHash<QString, QString> notes = projectNotesFromEvent(chain, text);
            for (Found& item : found) {
                // Where the project's database gave no identifier, the one the project already has
                // serves for the lookup.
                const QString identifier = item.facts.mediaIdentifier.isEmpty() ? item.project->mediaIdentifier()
                                                                                 : item.facts.mediaIdentifier;
                if (!identifier.isEmpty() && notes.contains(identifier))
                    item.facts.notes = notes.value(identifier);
            }
        }
        details = clipDetails(chain, text);
        if (chain.failed())
            details.clear(); // partial details would look complete
        db->close();
    }
    // Set even when empty, so details of an earlier reading do not outlive a database that can no
    // longer be read.
    event->setClipDetails(details);

    for (const Found& item : found) {
        item.project->setNotes(item.facts.notes);
        // An identifier already known is not wiped by a reading that found none. Notes and
        // description, by contrast, are replaced in any case.
        if (!item.facts.mediaIdentifier.isEmpty())
            item.project->setMediaIdentifier(item.facts.mediaIdentifier);
        item.project->setInfoString(item.facts.info);
        // Posted after the setters, so whoever reacts to it sees the new values.
        ModelNotifications::post(ModelNotifications::RootItemUpdated, item.project);
    }
}

} // namespace qy
