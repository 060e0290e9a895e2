// The search side of TranscriptStore.

#include "TranscriptStore.h"
#include "transcripts/TranscriptQuery.h"

#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <sqlite3.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A recording as search ranks it: its index range and how many candidates fall in it.
struct Ranked {
    qint64 id = 0;
    qint64 docBase = 0;
    qint64 docCount = 0;
    QString base;
    std::optional<QString> title;
    bool deleted = false;
    int candidates = 0;
    std::optional<QPair<int, int>> inTitle; // the first match in the title
};

// The rows of `SELECT rowid FROM table WHERE table MATCH expression` in SQLite's own terms: a
// frequent pair matches most of the archive's segments, and Qt SQL's cost per row would
// dominate the answer. Calls each(rowid) for every one; SQLite's complaint when it failed.
template <typename Each>
std::optional<QString> eachMatch(const QSqlDatabase& db, const QString& table,
                                 const QString& expression, Each each)
{
    // The Qt driver exposes its native handle as a QVariant. The type name check guards the cast
    // to sqlite3* below.
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return u"the database driver is not SQLite"_s;
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    const QByteArray sql = u"SELECT rowid FROM %1 WHERE %1 MATCH ?"_s.arg(table).toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.constData(), int(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        // When prepare fails the statement may be null, and sqlite3_finalize accepts null.
        sqlite3_finalize(statement);
        return QString::fromUtf8(sqlite3_errmsg(connection));
    }
    const QByteArray bound = expression.toUtf8();
    // SQLITE_STATIC is enough here because bound outlives the statement, which is finalized before
    // returning.
    sqlite3_bind_text(statement, 1, bound.constData(), int(bound.size()), SQLITE_STATIC);
    int step = SQLITE_ROW;
    // The loop ends on SQLITE_DONE or on an error. The error text is read before finalizing, while
    // the connection still reports it.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        each(sqlite3_column_int64(statement, 0));
    std::optional<QString> problem;
    if (step != SQLITE_DONE)
        problem = QString::fromUtf8(sqlite3_errmsg(connection));
    sqlite3_finalize(statement);
    return problem;
}

} // namespace

QList<TranscriptHit> TranscriptStore::search(const QString& rawQuery, int limit) const
{
    QList<TranscriptHit> hits;
    const QString query = TranscriptQuery::normalized(rawQuery);
    if (query.isEmpty() || limit <= 0)
        return hits;
    // A normalized query of three or more characters uses the trigram tables; a shorter one, such
    // as "ab", uses the pair tables.
    const bool trigrams = TranscriptQuery::characters(query) >= 3;
    const QString table = indexTable(Indexed::segments, trigrams);
    const QString expression = trigrams ? TranscriptQuery::trigramExpression(query)
                                        : TranscriptQuery::pairExpression(query);
    if (expression.isEmpty())
        return hits;

    // Recordings by candidate count, counted in the index alone; ties: the newest first.
    QList<Ranked> ranked;
    // Ordering by doc_base is what lets std::upper_bound below binary-search the recordings by
    // docBase.
    for (QSqlQuery q = exec(u"SELECT id, doc_base, doc_count, base, title, service_deleted"
                            " FROM recordings ORDER BY doc_base"_s);
         q.isValid(); q.next())
        ranked.append(
            {q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
             q.value(3).toString(),
             q.value(4).isNull() ? std::nullopt : std::optional<QString>(q.value(4).toString()),
             q.value(5).toBool(), 0, std::nullopt});
    QSet<qint64> titled;
    // The title indexes are keyed by recording id. A title counts as a hit only if
    // TranscriptQuery::matches confirms it against the real title, because the index matches
    // pieces of the query.
    if (const auto problem = eachMatch(db(), indexTable(Indexed::titles, trigrams), expression,
                                       [&](qint64 id) { titled.insert(id); }))
        fail(*problem);
    for (Ranked& r : ranked)
        if (titled.contains(r.id) && r.title)
            if (const auto found = TranscriptQuery::matches(*r.title, query); !found.isEmpty())
                r.inTitle = found.first();
    // First the cached recording is tested, with rows inside [docBase, docBase + docCount) counted
    // directly. Only a miss falls back to a binary search.
    qsizetype at = 0; // the recording the last row fell in; rows mostly come in order
    const std::optional<QString> problem = eachMatch(db(), table, expression, [&](qint64 doc) {
        if (at >= ranked.size() || doc < ranked[at].docBase ||
            doc >= ranked[at].docBase + ranked[at].docCount) {
            // upper_bound finds the first recording whose docBase is above doc, and the one before
            // it is the only possible owner. With bases 1, 5 and 9 and doc 7, at becomes the
            // base-5 recording; if its count is 2 (rows 5 and 6), doc 7 is outside and is not
            // counted.
            const auto after =
                std::upper_bound(ranked.cbegin(), ranked.cend(), doc,
                                 [](qint64 d, const Ranked& r) { return d < r.docBase; });
            at = after - ranked.cbegin() - 1;
            if (at < 0 || doc >= ranked[at].docBase + ranked[at].docCount) {
                at = 0;
                return;
            }
        }
        ++ranked[at].candidates;
    });
    if (problem)
        fail(*problem);
    // Recordings with neither a segment candidate nor a confirmed title match are dropped.
    ranked.removeIf([](const Ranked& r) { return r.candidates == 0 && !r.inTitle; });
    // Title hits come first, then higher candidate counts, then the larger base string. Because
    // the sort is stable, full ties keep doc_base order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.inTitle.has_value() != b.inTitle.has_value())
            return a.inTitle.has_value();
        return a.candidates != b.candidates ? a.candidates > b.candidates : a.base > b.base;
    });

    for (const Ranked& r : ranked) {
        if (r.inTitle) {
            // A title hit has no speaker and a start of 0. Its text is the title itself, with the
            // flag set true.
            hits.append({r.base,
                         r.title,
                         r.deleted,
                         {},
                         *r.title,
                         0,
                         r.inTitle->first,
                         r.inTitle->second,
                         true});
            // The limit is checked after each append, so the list never grows past limit.
            if (hits.size() >= limit)
                return hits;
        }
        if (r.candidates == 0)
            continue;
        const QHash<QString, QString> names = speakerNames(r.id);
        // A segment id is rebuilt as (id << 20) - docBase + rowid. For id 2, docBase 5 and rowid
        // 7, that is 2097152 + 2, which is position 2. The BETWEEN keeps matches inside this
        // recording's range.
        for (QSqlQuery q = exec(u"SELECT speaker, text, start_ms FROM segments WHERE id IN"
                                " (SELECT ? + rowid FROM %1 WHERE %1 MATCH ?"
                                "  AND rowid BETWEEN ? AND ?) ORDER BY start_ms, id"_s.arg(table),
                                {(r.id << segmentBits) - r.docBase, expression, r.docBase,
                                 r.docBase + r.docCount - 1});
             q.isValid(); q.next()) {
            const QString text = q.value(1).toString();
            const auto found = TranscriptQuery::matches(text, query);
            if (found.isEmpty())
                continue; // the index's candidate holds the query's pieces, not the query
            const QString label = q.value(0).toString();
            // The speaker label is shown as its stored name when there is one, and otherwise as
            // the label itself.
            hits.append({r.base, r.title, r.deleted, names.value(label, label), text,
                         q.value(2).toLongLong(), found.first().first, found.first().second,
                         false});
            if (hits.size() >= limit)
                return hits;
        }
    }
    return hits;
}
