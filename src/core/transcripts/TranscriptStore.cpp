/*
 * Keeps each recording's transcript (its row, speakers and time-ordered segments) in one SQLite
 * file, searchable through contentless FTS5 indexes for segments and titles. open() gives a reader
 * that never changes the file and refuses any version other than the current one. A writer
 * creates, checks, migrates and, once, replaces a file that cannot be opened. Segment row ids are
 * the recording id shifted left by segmentBits, plus the segment's position, so each recording
 * owns one contiguous id range. put, setTitle and migrate each run in one transaction that rolls
 * back on any throw, keeping rows and index entries in step.
 */
#include "TranscriptStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The Qt SQLite driver, used for every connection here.
const QString driver = u"QSQLITE"_s;

// Step n brings a store from version n to n + 1; a new version appends its step here.
struct MigrationStep {
    // The statements run in order inside migrate's single transaction, before the step's
    // reindexing.
    QStringList sql;
    bool reindex = false;     // then every segment is indexed again
    bool indexTitles = false; // then every title is indexed
};

const QList<MigrationStep>& migrationSteps()
{
    // A step's index is the version it upgrades from: steps.at(v) takes a store at version v to
    // version v + 1.
    static const QList<MigrationStep> steps{
        {{
            u"CREATE TABLE recordings(id INTEGER PRIMARY KEY, base TEXT NOT NULL UNIQUE,"
            " transcript_id TEXT NOT NULL, title TEXT, fetched_at TEXT NOT NULL,"
            " service_deleted INTEGER NOT NULL DEFAULT 0)"_s,
            u"CREATE INDEX recordings_transcript ON recordings(transcript_id)"_s,
            u"CREATE TABLE speakers(recording INTEGER NOT NULL, label TEXT NOT NULL, name TEXT,"
            " confirmed INTEGER NOT NULL DEFAULT 0, row_id TEXT,"
            " PRIMARY KEY(recording, label)) WITHOUT ROWID"_s,
            u"CREATE TABLE segments(id INTEGER PRIMARY KEY, segment_id TEXT,"
            " speaker TEXT NOT NULL, text TEXT NOT NULL, start_ms INTEGER NOT NULL,"
            " end_ms INTEGER NOT NULL)"_s,
            u"CREATE VIRTUAL TABLE segment_index USING fts5(text, content='',"
            " tokenize='trigram', detail='none')"_s,
            u"CREATE VIRTUAL TABLE segment_terms USING fts5vocab(segment_index, 'row')"_s,
        }},
        // Version 1 answered one and two characters from its trigrams' prefixes, far too
        // slowly; its index numbered segments by recording id, which made it large.
        {{
             u"ALTER TABLE recordings ADD COLUMN doc_base INTEGER NOT NULL DEFAULT 0"_s,
             u"ALTER TABLE recordings ADD COLUMN doc_count INTEGER NOT NULL DEFAULT 0"_s,
             u"DROP TABLE segment_terms"_s,
             u"DROP TABLE segment_index"_s,
             // Contentless: the text lives once, in segments. Without positions (detail none)
             // the indexes stay small; a hit of a longer query is confirmed against the text.
             u"CREATE VIRTUAL TABLE segment_trigrams USING fts5(text, content='',"
             " tokenize='trigram', detail='none', columnsize=0)"_s,
             // Tokens are split at spaces and control characters only (see pairTokens).
             u"CREATE VIRTUAL TABLE segment_pairs USING fts5(text, content='', detail='none',"
             " columnsize=0, tokenize=\"unicode61 remove_diacritics 0"
             " categories 'L* M* N* P* S* Co Cn Cf Cs'\")"_s,
         },
         true},
        // Titles are searched too, in indexes of their own keyed by the recording's id.
        {{
             u"CREATE VIRTUAL TABLE title_trigrams USING fts5(text, content='',"
             " tokenize='trigram', detail='none', columnsize=0)"_s,
             u"CREATE VIRTUAL TABLE title_pairs USING fts5(text, content='', detail='none',"
             " columnsize=0, tokenize=\"unicode61 remove_diacritics 0"
             " categories 'L* M* N* P* S* Co Cn Cf Cs'\")"_s,
         },
         false,
         true},
    };
    return steps;
}

QString newConnectionName()
{
    // A fresh name for each connection, because Qt keeps connections in a global registry by name,
    // and several stores may be open at once.
    return u"transcripts-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Moves the file and its journal aside under one new name.
QString moveAside(const QString& path)
{
    const QString aside =
        path + u".broken-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    // When a name taken within the same second already exists, "-2", "-3" and so on are appended
    // until a free name is found.
    QString target = aside;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = aside + u'-' + QString::number(n);
    QFile::rename(path, target);
    // The WAL and shared-memory files move with the database, so a new file at the original path
    // does not pick up the old journal.
    for (const QString& suffix : {u"-wal"_s, u"-shm"_s})
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    return target;
}

} // namespace

QString TranscriptStoreError::description() const
{
    // failed, and any kind not listed, fall through to the generic read/write message.
    switch (m_kind) {
    case Kind::missing:
        return u"这个留档里还没有转写库（%1）：导入程序取回第一条转写后才会有。"_s.arg(m_path);
    case Kind::cannotOpen:
        return u"转写库（%1）打不开：%2"_s.arg(m_path, m_detail);
    case Kind::newerSchema:
        return u"转写库（%1）是更新版本的程序写的，这个版本不改动它；请升级程序。"_s.arg(m_path);
    case Kind::failed:
        break;
    }
    return u"转写库（%1）读写失败：%2"_s.arg(m_path, m_detail);
}

QString TranscriptStore::pathIn(const QString& archiveRoot)
{
    return archiveRoot + u"/out/transcripts.sqlite"_s;
}

bool TranscriptStore::sound(const QString& path)
{
    // A missing file counts as sound: there is nothing to replace, and the writer will create it.
    if (!QFileInfo::exists(path))
        return true;
    const QString name = newConnectionName();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(path);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"_s);
        if (db.open()) {
            QSqlQuery q(db);
            // The file is sound only when it opens read-only and quick_check's first row is
            // exactly "ok". An open failure or any other answer gives false.
            ok = q.exec(u"PRAGMA quick_check"_s) && q.next() && q.value(0).toString() == u"ok"_s;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void TranscriptStore::upgrade(const QString& path)
{
    // Migrates an existing file in place. Any store error is swallowed, and the store closes when
    // the unique_ptr leaves the try block.
    if (!QFileInfo::exists(path))
        return;
    try {
        std::unique_ptr<TranscriptStore> store(
            new TranscriptStore(path, newConnectionName(), Mode::write));
        store->migrate();
    } catch (const TranscriptStoreError&) {
    }
}

std::unique_ptr<TranscriptStore> TranscriptStore::open(const QString& path, Mode mode,
                                                       const LogFn& log, Check check)
{
    // A reader never creates, checks or migrates the file. It only refuses a store it cannot read
    // as is.
    if (mode == Mode::read) {
        if (!QFileInfo::exists(path))
            throw TranscriptStoreError(TranscriptStoreError::Kind::missing, path);
        std::unique_ptr<TranscriptStore> store(
            new TranscriptStore(path, newConnectionName(), Mode::read));
        // exec has already stepped to the first row, so value(0) is the version.
        const int version = store->exec(u"PRAGMA user_version"_s).value(0).toInt();
        if (version > schemaVersion)
            throw TranscriptStoreError(TranscriptStoreError::Kind::newerSchema, path);
        // A reader cannot migrate, so an older store is refused until a writer has opened it.
        if (version < schemaVersion)
            throw TranscriptStoreError(TranscriptStoreError::Kind::cannotOpen, path,
                                       u"它还没有建好，等导入程序打开它一次。"_s);
        return store;
    }

    // The directory is created first, so SQLite can create a new file in it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto replaceBroken = [&] {
        const QString aside = moveAside(path);
        if (log)
            log(u"转写库 %1 打不开或已损坏，已原样挪到 %2，换一个新的，转写会从Mindvault重新取回"_s
                    .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName()));
    };
    if (check == Check::yes && !sound(path))
        replaceBroken();
    // A writer gets one retry. If attempt 0 throws cannotOpen for an existing file, the file is
    // moved aside and attempt 1 creates and migrates a fresh store from version 0. Any other
    // error, a missing file, or a second failure is thrown to the caller.
    for (int attempt = 0;; ++attempt) {
        try {
            std::unique_ptr<TranscriptStore> store(
                new TranscriptStore(path, newConnectionName(), Mode::write));
            store->migrate();
            return store;
        } catch (const TranscriptStoreError& e) {
            if (e.kind() != TranscriptStoreError::Kind::cannotOpen || attempt > 0 ||
                !QFileInfo::exists(path))
                throw;
        }
        replaceBroken();
    }
}

TranscriptStore::TranscriptStore(QString path, QString connection, Mode mode)
    : m_path(std::move(path)), m_connection(std::move(connection)), m_mode(mode)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    db.setDatabaseName(m_path);
    // Readers open read-only. Both modes wait up to 5 seconds for a lock held by another
    // connection.
    db.setConnectOptions(mode == Mode::read ? u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"_s
                                            : u"QSQLITE_BUSY_TIMEOUT=5000"_s);
    // A reader must leave the archive as it found it: without a writer (no WAL file) SQLite
    // would create the WAL and shared-memory files even for a read-only connection.
    if (mode == Mode::read && !QFileInfo::exists(m_path + u"-wal"_s)) {
        // Percent-encoding every character except '/' stops characters such as '?', '#' or '%' in
        // the path from being read as URI syntax.
        db.setDatabaseName(u"file:"_s + QString::fromLatin1(QUrl::toPercentEncoding(m_path, "/")) +
                           u"?immutable=1"_s);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"_s);
    }
    if (!db.open()) {
        const QString detail = db.lastError().text();
        // The handle is dropped before removeDatabase, and the name is cleared, so nothing refers
        // to the dead connection.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
        throw TranscriptStoreError(TranscriptStoreError::Kind::cannotOpen, m_path, detail);
    }
    // Reading the schema proves the file is a database at all.
    QSqlQuery probe(db);
    // A file that is not a database can still open, so the schema is read to prove it is one.
    if (!probe.exec(u"SELECT count(*) FROM sqlite_schema"_s)) {
        const QString detail = probe.lastError().text();
        probe = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
        throw TranscriptStoreError(TranscriptStoreError::Kind::cannotOpen, m_path, detail);
    }
}

TranscriptStore::~TranscriptStore()
{
    if (m_connection.isEmpty())
        return;
    {
        // false: the existing connection is fetched without being reopened, and it is closed
        // before it is unregistered.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase TranscriptStore::db() const
{
    // Returns the connection registered under this store's name without reopening it.
    return QSqlDatabase::database(m_connection, false);
}

void TranscriptStore::fail(const QString& what) const
{
    // Every read or write failure becomes a TranscriptStoreError of kind failed, carrying the
    // driver's message.
    throw TranscriptStoreError(TranscriptStoreError::Kind::failed, m_path, what);
}

QSqlQuery TranscriptStore::exec(const QString& sql, const QVariantList& values) const
{
    QSqlQuery q(db());
    // Forward-only, since every caller reads its rows once, in order.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError().text());
    // Values bind positionally, in the order of the '?' marks.
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        fail(q.lastError().text());
    // The first row is already current, so callers test isValid() for "any row" and loop with
    // next().
    q.next();
    return q;
}

void TranscriptStore::migrate()
{
    // A failure to read the version counts as cannotOpen, which lets open() move the file aside
    // and start fresh.
    QSqlQuery version(db());
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next())
        throw TranscriptStoreError(TranscriptStoreError::Kind::cannotOpen, m_path,
                                   version.lastError().text());
    const int from = version.value(0).toInt();
    version = QSqlQuery();
    if (from > schemaVersion)
        throw TranscriptStoreError(TranscriptStoreError::Kind::newerSchema, m_path);
    // The journal mode and sync level are set on every write open, and before any transaction,
    // since SQLite cannot switch the journal mode inside one.
    exec(u"PRAGMA journal_mode=WAL"_s);
    exec(u"PRAGMA synchronous=NORMAL"_s);
    if (from == schemaVersion)
        return;
    if (!db().transaction())
        fail(db().lastError().text());
    try {
        // Example: a store at version 1 runs step 1 (new columns, new indexes, full reindex), then
        // each later step, and records the final version in the same transaction. A throw anywhere
        // leaves it at version 1.
        for (int v = from; v < schemaVersion; ++v) {
            const MigrationStep& step = migrationSteps().at(v);
            for (const QString& sql : step.sql)
                exec(sql);
            if (step.reindex)
                reindexAll();
            if (step.indexTitles)
                indexAllTitles();
        }
        exec(u"PRAGMA user_version=%1"_s.arg(schemaVersion));
    } catch (...) {
        db().rollback();
        throw;
    }
    if (!db().commit())
        fail(db().lastError().text());
    // Rebuilt indexes leave the old ones' pages free: give them back to the disk.
    for (int v = from; v < schemaVersion; ++v)
        if (migrationSteps().at(v).reindex && from > 0) {
            exec(u"VACUUM"_s);
            break;
        }
}

std::optional<qint64> TranscriptStore::recordingId(const QString& base) const
{
    QSqlQuery q = exec(u"SELECT id FROM recordings WHERE base = ?"_s, {base});
    // Absent when no recording has this base.
    if (!q.isValid())
        return std::nullopt;
    return q.value(0).toLongLong();
}

std::optional<StoredTranscript> TranscriptStore::get(const QString& base) const
{
    QSqlQuery r = exec(u"SELECT id, transcript_id, title, fetched_at, service_deleted"
                       " FROM recordings WHERE base = ?"_s,
                       {base});
    if (!r.isValid())
        return std::nullopt;
    StoredTranscript t;
    const qint64 id = r.value(0).toLongLong();
    t.base = base;
    t.transcriptId = r.value(1).toString();
    // A NULL title stays absent, while an empty one is kept as an empty string.
    if (!r.value(2).isNull())
        t.title = r.value(2).toString();
    t.fetchedAt = QDateTime::fromString(r.value(3).toString(), Qt::ISODate);
    t.serviceDeleted = r.value(4).toBool();
    // The bounds cover exactly this recording's ids: recording 3 owns 3 << segmentBits up to (4 <<
    // segmentBits) - 1.
    for (QSqlQuery s = exec(u"SELECT segment_id, speaker, text, start_ms, end_ms FROM segments"
                            " WHERE id BETWEEN ? AND ? ORDER BY id"_s,
                            {id << segmentBits, ((id + 1) << segmentBits) - 1});
         s.isValid(); s.next())
        t.segments.append({s.value(0).toString(), s.value(1).toString(), s.value(2).toString(),
                           s.value(3).toLongLong(), s.value(4).toLongLong()});
    for (QSqlQuery s = exec(u"SELECT label, name, confirmed, row_id FROM speakers"
                            " WHERE recording = ? ORDER BY label"_s,
                            {id});
         s.isValid(); s.next()) {
        StoredSpeaker speaker{s.value(0).toString(), std::nullopt, s.value(2).toBool(),
                              s.value(3).toString()};
        if (!s.value(1).isNull())
            speaker.name = s.value(1).toString();
        t.speakers.append(speaker);
    }
    return t;
}

std::optional<StoredTranscript> TranscriptStore::find(const QString& transcriptId) const
{
    // transcript_id is not unique. When several recordings share one, the greatest base is chosen.
    QSqlQuery q = exec(u"SELECT base FROM recordings WHERE transcript_id = ? ORDER BY base DESC"_s,
                       {transcriptId});
    if (!q.isValid())
        return std::nullopt;
    return get(q.value(0).toString());
}

QHash<QString, QString> TranscriptStore::transcriptIds() const
{
    QHash<QString, QString> out;
    for (QSqlQuery q = exec(u"SELECT base, transcript_id FROM recordings"_s); q.isValid(); q.next())
        out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

void TranscriptStore::dropSegments(qint64 id)
{
    const QVariantList range{id << segmentBits, ((id + 1) << segmentBits) - 1};
    // The texts are read before the rows are deleted, because a contentless index entry can only
    // be removed by supplying its original text.
    QStringList texts;
    for (QSqlQuery s =
             exec(u"SELECT text FROM segments WHERE id BETWEEN ? AND ? ORDER BY id"_s, range);
         s.isValid(); s.next())
        texts << s.value(0).toString();
    // The removal uses the doc_base still stored for this recording, so it must run before put
    // writes the new one.
    unindexTexts(
        Indexed::segments,
        exec(u"SELECT doc_base FROM recordings WHERE id = ?"_s, {id}).value(0).toLongLong(), texts);
    exec(u"DELETE FROM segments WHERE id BETWEEN ? AND ?"_s, range);
}

void TranscriptStore::put(const StoredTranscript& t)
{
    // Positions must fit in segmentBits bits, or row ids would run into the next recording's
    // range.
    if (t.segments.size() >= (qsizetype(1) << segmentBits))
        fail(u"一条录音的转写段落太多（%1段）"_s.arg(t.segments.size()));
    QList<TranscriptSegment> segments = t.segments;
    // Stable sort: segments with equal starts keep the order they were given in.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    if (!db().transaction())
        fail(db().lastError().text());
    try {
        const QVariant title =
            t.title ? QVariant(*t.title) : QVariant(QMetaType(QMetaType::QString));
        const QString fetched = t.fetchedAt.toString(Qt::ISODateWithMs);
        std::optional<qint64> id = recordingId(t.base);
        std::optional<QString> oldTitle;
        if (id) {
            // The old title is read before the row changes, so reindexTitle can remove its index
            // entry.
            oldTitle = storedTitle(*id);
            dropSegments(*id);
            exec(u"DELETE FROM speakers WHERE recording = ?"_s, {*id});
        }
        // A new range, after every other (also this recording's old one).
        const qint64 docBase = nextDocBase();
        if (id) {
            exec(u"UPDATE recordings SET transcript_id = ?, title = ?, fetched_at = ?,"
                 " service_deleted = ?, doc_base = ?, doc_count = ? WHERE id = ?"_s,
                 {t.transcriptId, title, fetched, int(t.serviceDeleted), docBase,
                  qlonglong(segments.size()), *id});
        } else {
            QSqlQuery q =
                exec(u"INSERT INTO recordings(base, transcript_id, title, fetched_at,"
                     " service_deleted, doc_base, doc_count) VALUES(?, ?, ?, ?, ?, ?, ?)"_s,
                     {t.base, t.transcriptId, title, fetched, int(t.serviceDeleted), docBase,
                      qlonglong(segments.size())});
            id = q.lastInsertId().toLongLong();
        }
        QSqlQuery row(db());
        row.prepare(u"INSERT INTO segments(id, segment_id, speaker, text, start_ms, end_ms)"
                    " VALUES(?, ?, ?, ?, ?, ?)"_s);
        QStringList texts;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const TranscriptSegment& s = segments.at(i);
            // Example: recording 5's third segment (i = 2) gets the id (5 << segmentBits) | 2.
            const qint64 rowid = (*id << segmentBits) | qint64(i);
            for (const QVariant& v : QVariantList{rowid, s.id, s.speaker, s.text,
                                                  qlonglong(s.startMs), qlonglong(s.endMs)})
                row.addBindValue(v);
            if (!row.exec())
                fail(row.lastError().text());
            texts << s.text;
        }
        indexTexts(Indexed::segments, docBase, texts);
        reindexTitle(*id, oldTitle, t.title);
        // INSERT OR REPLACE: when two speakers share a label, the later one in the list wins.
        for (const StoredSpeaker& s : t.speakers)
            exec(u"INSERT OR REPLACE INTO speakers(recording, label, name, confirmed, row_id)"
                 " VALUES(?, ?, ?, ?, ?)"_s,
                 {*id, s.label,
                  s.name ? QVariant(*s.name) : QVariant(QMetaType(QMetaType::QString)),
                  int(s.confirmed), s.id});
    } catch (...) {
        db().rollback();
        throw;
    }
    if (!db().commit())
        fail(db().lastError().text());
}

bool TranscriptStore::setServiceDeleted(const QString& base, bool deleted)
{
    // Returns false when no recording has this base. The indexes are not touched.
    return exec(u"UPDATE recordings SET service_deleted = ? WHERE base = ?"_s, {int(deleted), base})
               .numRowsAffected() > 0;
}

bool TranscriptStore::setTitle(const QString& base, const std::optional<QString>& title)
{
    // The title index and the column change in one transaction. An unknown base changes nothing
    // and returns false.
    if (!db().transaction())
        fail(db().lastError().text());
    bool stored = false;
    try {
        if (const std::optional<qint64> id = recordingId(base)) {
            reindexTitle(*id, storedTitle(*id), title);
            exec(u"UPDATE recordings SET title = ? WHERE id = ?"_s,
                 {title ? QVariant(*title) : QVariant(QMetaType(QMetaType::QString)), *id});
            stored = true;
        }
    } catch (...) {
        db().rollback();
        throw;
    }
    if (!db().commit())
        fail(db().lastError().text());
    return stored;
}

bool TranscriptStore::nameSpeaker(const QString& transcriptId, const QString& label,
                                  const std::optional<QString>& name, bool confirmed)
{
    const QVariant value = name ? QVariant(*name) : QVariant(QMetaType(QMetaType::QString));
    // Applies to every recording with this transcript id. A new label gets a row with row_id NULL,
    // while an existing one keeps its row_id. Returns false when no recording matches.
    return exec(u"INSERT INTO speakers(recording, label, name, confirmed)"
                " SELECT id, ?, ?, ? FROM recordings WHERE transcript_id = ?"
                " ON CONFLICT(recording, label) DO UPDATE SET name = excluded.name,"
                " confirmed = excluded.confirmed"_s,
                {label, value, int(confirmed), transcriptId})
               .numRowsAffected() > 0;
}

QHash<QString, QString> TranscriptStore::speakerNames(qint64 id) const
{
    QHash<QString, QString> out;
    for (QSqlQuery q = exec(u"SELECT label, name FROM speakers WHERE recording = ?"_s, {id});
         q.isValid(); q.next())
        if (!q.value(1).isNull() && !q.value(1).toString().isEmpty())
            out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}
