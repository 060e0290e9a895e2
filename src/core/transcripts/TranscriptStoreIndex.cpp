// The indexes of TranscriptStore: what goes in with a transcript, what comes out with it, and
// the rebuild a migration asks for.

#include "TranscriptStore.h"
#include "transcripts/TranscriptQuery.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace {

// The two indexes of a text and what each receives of it.
struct Index {
    // True sends the text to the *_trigrams table of indexTable, false to the *_pairs table.
    bool trigrams;
    // Turns a text into what that index receives: the trigram index gets the text unchanged, the
    // pair index gets TranscriptQuery::pairTokens of it.
    QString (*tokens)(const QString& text);
};

QString asIs(const QString& text)
{
    return text;
}

const QList<Index>& indexes()
{
    // Both indexTexts and unindexTexts walk this list, so every text enters and leaves both
    // indexes together.
    static const QList<Index> all{{true, &asIs}, {false, &TranscriptQuery::pairTokens}};
    return all;
}

} // namespace

QString TranscriptStore::indexTable(Indexed what, bool trigrams)
{
    // For example, segments with trigrams gives "segment_trigrams", and titles without trigrams
    // gives "title_pairs".
    return (what == Indexed::segments ? u"segment_"_s : u"title_"_s) +
           (trigrams ? u"trigrams"_s : u"pairs"_s);
}

qint64 TranscriptStore::nextDocBase() const
{
    // A recording's rows run from doc_base to doc_base + doc_count - 1, so the result lies above
    // every recording's last row. An empty table gives 1, the same start reindexAll uses.
    return exec(u"SELECT coalesce(max(doc_base + doc_count), 0) + 1 FROM recordings"_s)
        .value(0)
        .toLongLong();
}

void TranscriptStore::indexTexts(Indexed what, qint64 first, const QStringList& texts)
{
    for (const Index& index : indexes()) {
        QSqlQuery add(db());
        // One prepared statement per index is reused for every text. Text i is bound to row first
        // + i, so consecutive texts get consecutive row ids.
        if (!add.prepare(u"INSERT INTO %1(rowid, text) VALUES(?, ?)"_s.arg(
                indexTable(what, index.trigrams))))
            fail(add.lastError().text());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            add.addBindValue(first + i);
            add.addBindValue(index.tokens(texts.at(i)));
            if (!add.exec())
                fail(add.lastError().text());
        }
    }
}

void TranscriptStore::unindexTexts(Indexed what, qint64 first, const QStringList& texts)
{
    for (const Index& index : indexes()) {
        QSqlQuery forget(db());
        // This is FTS5's 'delete' command: writing 'delete' into the column named after the table
        // removes a row's tokens. The index keeps no text, so the tokens are produced again from
        // the same texts, and they must match what was inserted.
        if (!forget.prepare(u"INSERT INTO %1(%1, rowid, text) VALUES('delete', ?, ?)"_s.arg(
                indexTable(what, index.trigrams))))
            fail(forget.lastError().text());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            forget.addBindValue(first + i);
            forget.addBindValue(index.tokens(texts.at(i)));
            if (!forget.exec())
                fail(forget.lastError().text());
        }
    }
}

void TranscriptStore::reindexAll()
{
    QList<qint64> ids;
    // The ids are read in ascending order, so the dense index ranges follow recording id order.
    for (QSqlQuery q = exec(u"SELECT id FROM recordings ORDER BY id"_s); q.isValid(); q.next())
        ids << q.value(0).toLongLong();
    qint64 docBase = 1;
    for (const qint64 id : ids) {
        QStringList texts;
        // Segment row ids of recording id span id << 20 to ((id + 1) << 20) - 1; for id 2 that is
        // 2097152 to 3145727. Ordering by id keeps position order, so position i lands on row
        // docBase + i.
        for (QSqlQuery s = exec(u"SELECT text FROM segments WHERE id BETWEEN ? AND ? ORDER BY id"_s,
                                {id << segmentBits, ((id + 1) << segmentBits) - 1});
             s.isValid(); s.next())
            texts << s.value(0).toString();
        // The ranges are packed with no gaps here: a first recording with 4 segments gets rows 1
        // to 4, and the next one starts at 5.
        exec(u"UPDATE recordings SET doc_base = ?, doc_count = ? WHERE id = ?"_s,
             {docBase, qlonglong(texts.size()), id});
        indexTexts(Indexed::segments, docBase, texts);
        docBase += texts.size();
    }
}

std::optional<QString> TranscriptStore::storedTitle(qint64 id) const
{
    const QSqlQuery q = exec(u"SELECT title FROM recordings WHERE id = ?"_s, {id});
    // An unknown recording and a NULL title both yield nullopt.
    if (!q.isValid() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toString();
}

void TranscriptStore::reindexTitle(qint64 id, const std::optional<QString>& before,
                                   const std::optional<QString>& after)
{
    // An unchanged title leaves both title indexes alone.
    if (before == after)
        return;
    // Empty titles are never indexed, so they are never unindexed either. The before title must be
    // the text that is currently indexed, because the delete works from the same tokens.
    if (before && !before->isEmpty())
        unindexTexts(Indexed::titles, id, {*before});
    if (after && !after->isEmpty())
        indexTexts(Indexed::titles, id, {*after});
}

void TranscriptStore::indexAllTitles()
{
    // A title's index row is the recording's id, not a docBase. A NULL title fails the <> test and
    // is skipped, as is an empty one.
    for (QSqlQuery q = exec(u"SELECT id, title FROM recordings WHERE title <> ''"_s); q.isValid();
         q.next())
        indexTexts(Indexed::titles, q.value(0).toLongLong(), {q.value(1).toString()});
}
