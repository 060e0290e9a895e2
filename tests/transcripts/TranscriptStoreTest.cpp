// The transcript store: what it keeps, what search finds, and what it does with a bad file.

#include "transcripts/TranscriptStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a transcript whose segments are numbered "1", "2", … in the order given, each lasting
// 1000 ms from its start and all sharing one speaker label. For example, {{5000, x}, {0, y}} gives
// segment "1" at 5000–6000 and segment "2" at 0–1000. The speaker list is always S1 named and
// confirmed, with S2 unnamed.
StoredTranscript transcript(const QString& base, const QList<QPair<int64_t, QString>>& said,
                            const QString& speaker = u"S1"_s)
{
    StoredTranscript t;
    t.base = base;
    t.transcriptId = u"tr-"_s + base;
    t.title = u"标题 "_s + base;
    t.fetchedAt = QDateTime(QDate(2025, 12, 3), QTime(9, 0));
    int n = 0;
    for (const auto& [ms, text] : said)
        t.segments.append({QString::number(++n), speaker, text, ms, ms + 1000});
    t.speakers = {{u"S1"_s, u"王芳"_s, true, {}}, {u"S2"_s, std::nullopt, false, {}}};
    return t;
}

class TranscriptStoreTest : public ::testing::Test {
protected:
    QString path() const { return TranscriptStore::pathIn(dir.path()); }
    std::unique_ptr<TranscriptStore> open()
    {
        // Every store the fixture opens is a writer, and its log lines are collected in `logged`
        // so tests can count them.
        return TranscriptStore::open(path(), TranscriptStore::Mode::write,
                                     [this](const QString& l) { logged << l; });
    }
    // Turns each hit into "base@startMs", or "base@标题" for a title hit, keeping the order search
    // returned so that tests check the order as well as the set.
    QStringList found(const TranscriptStore& store, const QString& query, int limit = 50)
    {
        QStringList out;
        for (const TranscriptHit& h : store.search(query, limit))
            out << h.base + u'@' + (h.inTitle ? u"标题"_s : QString::number(h.startMs));
        return out;
    }

    // Each test gets a fresh empty directory, so no store carries over between tests.
    QTemporaryDir dir;
    QStringList logged;
};

} // namespace

TEST_F(TranscriptStoreTest, KeepsAndReplacesATranscriptWhole)
{
    auto store = open();
    // The segments are given out of start order so that the check below shows `get` returns them
    // sorted by start, not in insertion order.
    StoredTranscript t = transcript(u"a"_s, {{5000, u"后说的"_s}, {0, u"先说的"_s}});
    store->put(t);
    std::optional<StoredTranscript> back = store->get(u"a"_s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->segments.first().text, u"先说的"_s); // kept by start
    EXPECT_EQ(back->speakers, t.speakers);
    EXPECT_EQ(back->title, t.title);
    EXPECT_EQ(back->fetchedAt, t.fetchedAt);

    // A new fetch replaces the old text in the table and in the index.
    t.segments = {{u"1"_s, u"S2"_s, u"全新的内容"_s, 0, 10}};
    // A second `put` for the same base replaces the whole transcript: the old segment must vanish
    // from `get` and from search alike.
    store->put(t);
    EXPECT_EQ(store->get(u"a"_s)->segments.size(), 1);
    EXPECT_TRUE(found(*store, u"先说的"_s).isEmpty());
    EXPECT_EQ(found(*store, u"新的内"_s), QStringList{u"a@0"_s});
    EXPECT_EQ(store->transcriptIds(), (QHash<QString, QString>{{u"a"_s, u"tr-a"_s}}));

    EXPECT_TRUE(store->setServiceDeleted(u"a"_s, true));
    // Speakers are named by transcript id, not by base; an unknown transcript id returns false.
    EXPECT_TRUE(store->nameSpeaker(u"tr-a"_s, u"S2"_s, u"李雷"_s, true));
    EXPECT_FALSE(store->nameSpeaker(u"tr-none"_s, u"S2"_s, u"李雷"_s, true));
    // `value(0)` yields a default hit when the list is empty, so a missed search fails the checks
    // below instead of crashing.
    const TranscriptHit hit = store->search(u"新的"_s, 5).value(0);
    EXPECT_EQ(hit.speaker, u"李雷"_s);
    EXPECT_TRUE(hit.serviceDeleted);
    EXPECT_EQ(store->get(u"missing"_s), std::nullopt);
}

TEST_F(TranscriptStoreTest, FindsPlainTextOfAnyLength)
{
    auto store = open();
    // The segment at 2000 holds both words but not next to each other, and the one at 6000 holds
    // characters that full-text query syntax would treat as operators.
    store->put(transcript(u"20251201-090000"_s,
                          {{0, u"今天我们开会讨论预算"_s},
                           {2000, u"预算要再讨论"_s}, // "讨论" and "预算" but not "讨论预算"
                           {4000, u"会"_s},
                           {6000, u"Check the API, \"quoted\" OR NEAR(x) * ^-"_s}}));
    store->put(transcript(u"20251202-090000"_s, {{1000, u"散会"_s}}));

    struct Case {
        QString query;
        QStringList hits;
    };
    const QString a = u"20251201-090000@"_s, b = u"20251202-090000@"_s;
    // Expected hits are grouped by recording and listed in start order within it; a query of only
    // spaces finds nothing.
    const QList<Case> cases{
        {u"讨论预算"_s, {a + u"0"_s}},                         // a phrase, not its trigrams apart
        {u"讨论"_s, {a + u"0"_s, a + u"2000"_s}},              // two characters
        {u"会"_s, {a + u"0"_s, a + u"4000"_s, b + u"1000"_s}}, // one, also alone and at the end
        {u"散会"_s, {b + u"1000"_s}},                          // two, at a segment's end
        {u"api"_s, {a + u"6000"_s}},                           // case folded
        {u"\"quoted\" OR"_s, {a + u"6000"_s}},                 // index syntax is text
        {u"NEAR(x) * ^-"_s, {a + u"6000"_s}},
        {u"\""_s, {a + u"6000"_s}},
        {u"*"_s, {a + u"6000"_s}},
        {u"没人说过"_s, {}},
        {u"  "_s, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(found(*store, c.query), c.hits) << c.query.toStdString();
    // The limit caps the total: "会" matches three segments, and with a limit of 2 only two come
    // back.
    EXPECT_EQ(found(*store, u"会"_s, 2).size(), 2);
}

TEST_F(TranscriptStoreTest, BestRecordingsFirstAndEachInTimeOrder)
{
    auto store = open();
    store->put(transcript(u"20251201-090000"_s, {{0, u"预算一次"_s}}));
    store->put(transcript(u"20251202-090000"_s,
                          {{9000, u"预算三"_s}, {1000, u"预算一"_s}, {5000, u"预算二"_s}}));
    store->put(transcript(u"20251203-090000"_s, {{0, u"也是预算一次"_s}}));
    // The recording with three matches comes first, its hits in time order, followed by the two
    // single-hit recordings, 20251203 before 20251201.
    EXPECT_EQ(
        found(*store, u"预算"_s),
        (QStringList{u"20251202-090000@1000"_s, u"20251202-090000@5000"_s,
                     u"20251202-090000@9000"_s, u"20251203-090000@0"_s, u"20251201-090000@0"_s}));
}

TEST_F(TranscriptStoreTest, TitlesAreSearchedAndComeFirst)
{
    auto store = open();
    const QString a = u"20251201-090000"_s, b = u"20251202-090000"_s;
    store->put(transcript(a, {{0, u"说到预算"_s}, {3000, u"预算定了"_s}}));
    // A recording with only a title and no segments must still be found through its title.
    StoredTranscript titled = transcript(b, {}); // a title and no words yet
    titled.title = u"预算评审"_s;
    store->put(titled);

    // The title hit leads even though the other recording has more segment hits.
    EXPECT_EQ(found(*store, u"预算"_s), (QStringList{b + u"@标题"_s, a + u"@0"_s, a + u"@3000"_s}));
    EXPECT_EQ(found(*store, u"算评审"_s), QStringList{b + u"@标题"_s});
    EXPECT_EQ(found(*store, u"评"_s), QStringList{b + u"@标题"_s});
    const TranscriptHit hit = store->search(u"评审"_s, 1).value(0);
    EXPECT_TRUE(hit.inTitle);
    EXPECT_EQ(hit.text, u"预算评审"_s);
    // The match offsets count characters within the title: "评审" begins at index 2 of "预算评审" and is
    // 2 long.
    EXPECT_EQ(std::pair(hit.matchStart, hit.matchLength), std::pair(2, 2));

    // A new title takes the old one's place in the index, by itself or with a new fetch.
    EXPECT_TRUE(store->setTitle(b, u"人手安排"_s));
    EXPECT_TRUE(found(*store, u"评审"_s).isEmpty());
    EXPECT_EQ(found(*store, u"人手"_s), QStringList{b + u"@标题"_s});
    // A fetch with no title removes the previous title from the index, just as `setTitle` replaced
    // it.
    titled.title = std::nullopt;
    store->put(titled);
    EXPECT_TRUE(found(*store, u"人手"_s).isEmpty());
    EXPECT_FALSE(store->setTitle(u"missing"_s, u"人手"_s));
}

TEST_F(TranscriptStoreTest, ABrokenFileIsMovedAsideAndReplaced)
{
    // The broken file is moved into this out directory, which the test creates beforehand.
    QDir().mkpath(dir.path() + u"/out"_s);
    const QByteArray garbage("this is not a database, just bytes the disk made up");
    TestSupport::writeFile(path(), garbage);

    auto store = open();
    store->put(transcript(u"a"_s, {{0, u"重新开始"_s}}));
    EXPECT_EQ(found(*store, u"重新开始"_s), QStringList{u"a@0"_s});
    // Exactly one line is logged, for the move, and none for the fresh store that replaces it.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(
        logged.first().startsWith(u"转写库 transcripts.sqlite 打不开或已损坏，已原样挪到 "_s))
        << logged.first().toStdString();
    const QStringList aside =
        QDir(dir.path() + u"/out"_s).entryList({u"transcripts.sqlite.broken-*"_s});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(dir.path() + u"/out/"_s + aside.first()), garbage);

    // Readers never move or create anything.
    store.reset();
    TestSupport::writeFile(path(), garbage);
    // Opening for reading throws on the same garbage and leaves the file untouched.
    EXPECT_THROW(TranscriptStore::open(path(), TranscriptStore::Mode::read), TranscriptStoreError);
    EXPECT_EQ(TestSupport::readFile(path()), garbage);
    try {
        // Reading a file that does not exist reports `missing` and must not create it.
        TranscriptStore::open(dir.path() + u"/none.sqlite"_s, TranscriptStore::Mode::read);
        ADD_FAILURE();
    } catch (const TranscriptStoreError& e) {
        EXPECT_EQ(e.kind(), TranscriptStoreError::Kind::missing);
    }
}

TEST_F(TranscriptStoreTest, AStoreOfANewerVersionIsLeftAlone)
{
    // A real store is written first, so the only thing wrong with it afterwards is the version
    // stamp.
    open()->put(transcript(u"a"_s, {{0, u"以后的版本"_s}}));
    {
        // A separately named connection keeps this raw access apart. It is removed only after the
        // scope ends, because the handle must be gone before `removeDatabase`.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"newer"_s);
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        // The stamp is one past the version this code knows.
        QSqlQuery(db).exec(u"PRAGMA user_version=%1"_s.arg(TranscriptStore::schemaVersion + 1));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"newer"_s);
    // Writer and reader alike refuse with `newerSchema` rather than opening or rebuilding.
    for (const auto mode : {TranscriptStore::Mode::write, TranscriptStore::Mode::read}) {
        try {
            TranscriptStore::open(path(), mode);
            ADD_FAILURE();
        } catch (const TranscriptStoreError& e) {
            EXPECT_EQ(e.kind(), TranscriptStoreError::Kind::newerSchema);
        }
    }
    // A newer store is not treated as broken, so nothing is moved aside.
    EXPECT_TRUE(QDir(dir.path() + u"/out"_s).entryList({u"*.broken-*"_s}).isEmpty());
}

TEST_F(TranscriptStoreTest, AStoreOfTheFirstVersionGetsItsNewIndexesAndStaysSearchable)
{
    // What the first version wrote: one recording, its segments, a trigram index by recording.
    QDir().mkpath(dir.path() + u"/out"_s);
    {
        // Builds the version-1 layout by hand: tables, a trigram index over segment text, a
        // vocabulary table over it, and one recording with two segments.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"first"_s);
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& sql :
             {u"CREATE TABLE recordings(id INTEGER PRIMARY KEY, base TEXT NOT NULL UNIQUE,"
              " transcript_id TEXT NOT NULL, title TEXT, fetched_at TEXT NOT NULL,"
              " service_deleted INTEGER NOT NULL DEFAULT 0)"_s,
              u"CREATE INDEX recordings_transcript ON recordings(transcript_id)"_s,
              u"CREATE TABLE speakers(recording INTEGER NOT NULL, label TEXT NOT NULL,"
              " name TEXT, confirmed INTEGER NOT NULL DEFAULT 0, row_id TEXT,"
              " PRIMARY KEY(recording, label)) WITHOUT ROWID"_s,
              u"CREATE TABLE segments(id INTEGER PRIMARY KEY, segment_id TEXT,"
              " speaker TEXT NOT NULL, text TEXT NOT NULL, start_ms INTEGER NOT NULL,"
              " end_ms INTEGER NOT NULL)"_s,
              u"CREATE VIRTUAL TABLE segment_index USING fts5(text, content='',"
              " tokenize='trigram', detail='none')"_s,
              u"CREATE VIRTUAL TABLE segment_terms USING fts5vocab(segment_index, 'row')"_s,
              u"INSERT INTO recordings VALUES(3, 'old', 'tr-old', '季度规划', '2025-01-01', 0)"_s,
              u"INSERT INTO speakers VALUES(3, 'S1', '王芳', 1, NULL)"_s,
              u"INSERT INTO segments VALUES(3145728, '1', 'S1', '先说预算', 0, 1000)"_s,
              u"INSERT INTO segments VALUES(3145729, '2', 'S1', '再说人手', 1000, 2000)"_s,
              u"INSERT INTO segment_index(rowid, text) VALUES(3145728, '先说预算\x01\x01')"_s,
              u"INSERT INTO segment_index(rowid, text) VALUES(3145729, '再说人手\x01\x01')"_s,
              u"PRAGMA user_version=1"_s})
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        // The query is released before closing, so no statement still holds the connection.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"first"_s);

    // Readers wait for the importer; the importer's open brings it up to date.
    EXPECT_THROW(TranscriptStore::open(path(), TranscriptStore::Mode::read), TranscriptStoreError);
    TranscriptStore::upgrade(path());
    auto store = TranscriptStore::open(path(), TranscriptStore::Mode::read);
    // After the upgrade, single characters and the old title are found, which the version-1
    // trigram index alone did not cover.
    EXPECT_EQ(found(*store, u"说"_s), (QStringList{u"old@0"_s, u"old@1000"_s}));
    EXPECT_EQ(found(*store, u"人手"_s), QStringList{u"old@1000"_s});
    EXPECT_EQ(found(*store, u"说预算"_s), QStringList{u"old@0"_s});
    EXPECT_EQ(found(*store, u"规划"_s), QStringList{u"old@标题"_s});
    // The speaker's name is taken from the old speakers table.
    EXPECT_EQ(store->search(u"预算"_s, 1).value(0).speaker, u"王芳"_s);
    store.reset();

    // Written over, the old segments leave both indexes.
    auto writer = open();
    // Writing "old" over again must drop its version-1 segments from both indexes; "说预" would
    // still match a stale trigram entry.
    writer->put(transcript(u"old"_s, {{0, u"全部重说"_s}}));
    writer->put(transcript(u"new"_s, {{0, u"人手不够"_s}}));
    EXPECT_TRUE(found(*writer, u"预算"_s).isEmpty());
    EXPECT_TRUE(found(*writer, u"说预"_s).isEmpty());
    EXPECT_EQ(found(*writer, u"说"_s), QStringList{u"old@0"_s});
    EXPECT_EQ(found(*writer, u"人手"_s), QStringList{u"new@0"_s});
    // The old title "季度规划" is gone because the new fetch carries its own title.
    EXPECT_TRUE(found(*writer, u"规划"_s).isEmpty());
    // No log lines: an upgraded store is not mistaken for a broken one.
    EXPECT_TRUE(logged.isEmpty());
}
