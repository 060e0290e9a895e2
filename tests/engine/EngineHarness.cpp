/*
 * Builds a SyncEngine against a VirtualPen with shortened timings so rounds finish quickly. The
 * harness supplies a clock that can be held still and captures the engine's notifications and log
 * lines. Helpers run one guarded round, read archived files, the manifest, leftover partial
 * downloads and the pen's import requests, and count the samples decoded from Ogg Opus data. The
 * destructor lets any round still running finish before the engine goes.
 */
#include "EngineHarness.h"

#include "device/Proto.h"
#include "support/TestSupport.h"

#include <QDir>
#include <opusfile.h>

using namespace Qt::Literals::StringLiterals;

EngineHarness::EngineHarness(const QString& archiveRoot)
{
    // The pen starts with no files; tests add them.
    m_pen = std::make_unique<VirtualPen>(
        nlohmann::json{{"name", "QX27-7A01"}, {"files", nlohmann::json::array()}}, QString());

    SyncEngine::Options options;
    EngineTiming& t = options.timing;
    // Short limits so waits that time out end within the test.
    t.statusTimeout = t.currentNameTimeout = t.batteryTimeout = t.infoTimeout = 0.3;
    t.listIdleFallback = 0.15;
    t.listHardTimeout = 1.5;
    t.downloadIdleTimeout = 0.3;
    t.discoverSeconds = 0.3;
    BLEClient::Timing& b = options.bleTiming;
    b.scanPowerOn = b.connectStep = b.discoverStep = 0.5;
    b.settle = 0.2;
    b.scanRetry = 0.1;
    b.listPoll = 0.02;
    b.downloadPoll = 0.05;
    b.verifyListIdle = 0.15;
    b.verifyListHard = 1.5;
    // Returns the held time when one is set, so tests can step the engine's time by hand.
    options.clock = [this] {
        return m_frozen ? *m_frozen : QDateTime::currentDateTime();
    };
    options.notify = [this](const QString& body, const QString& title) {
        m_notes.append({body, title});
    };
    // Drops everything up to and including the first "] ", so "[x] text" is stored as "text";
    // lines without it are kept whole.
    options.logObserver = [this](const QString& line) {
        const qsizetype cut = line.indexOf(u"] "_s);
        m_log.append(cut >= 0 ? line.mid(cut + 2) : line);
    };
    // An empty archiveRoot puts the archive under m_dir.
    m_engine = std::make_unique<SyncEngine>(
        *m_pen, SyncPaths(archiveRoot.isEmpty() ? m_dir.path() + u"/archive"_s : archiveRoot),
        EngineTiming::defaultCooldown, u"QX27"_s, options);
}

EngineHarness::~EngineHarness()
{
    // The engine may go only between rounds: as the application's quit does, a round the test
    // left running (a slow machine's) is cut and finishes first. A round guard the test holds
    // is no round.
    const auto busy = [&] {
        using Kind = SyncPhase::Kind;
        const Kind k = m_engine->phase().kind();
        const bool inRound = k == Kind::Connecting || k == Kind::Listing ||
                             k == Kind::Downloading || k == Kind::Uploading || k == Kind::Cleaning;
        // Busy means syncing in an active round phase, or analysing. Syncing while only the guard
        // is held does not count.
        return (m_engine->isSyncing() && inRound) || m_engine->analysing();
    };
    if (busy()) {
        m_engine->stop();
        m_engine->interruptRound();
        // Stops the loop, cuts the round, then spins events for up to 20 s until it is no longer
        // busy.
        TestSupport::spinUntil([&] { return !busy(); }, std::chrono::seconds(20));
    }
    // Let queued work (disconnect confirmations, screening results) settle before teardown.
    TestSupport::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    // Resetting explicitly destroys the engine while the pen it refers to still exists, whatever
    // the member order.
    m_engine.reset();
}

Discovered EngineHarness::sighting() const
{
    // Uses the pen's own address and name with fixed values for the rest.
    return {m_pen->address(), m_pen->name(), -58, true};
}

void EngineHarness::round()
{
    // The guard is held for the whole round and released once runSync completes.
    m_engine->holdRoundGuard(true);
    TestSupport::run(m_engine->runSync(sighting()));
    m_engine->holdRoundGuard(false);
}

int EngineHarness::loggedCount(const QString& prefix) const
{
    return int(std::count_if(m_log.cbegin(), m_log.cend(),
                             [&](const QString& l) { return l.startsWith(prefix); }));
}

QByteArray EngineHarness::raw(const QString& base) const
{
    return TestSupport::readFile(paths().rawPackets() + u'/' + base + u".opus"_s);
}

QByteArray EngineHarness::ogg(const QString& base) const
{
    return TestSupport::readFile(paths().dest() + u'/' + base + u".ogg"_s);
}

SyncManifest EngineHarness::manifest() const
{
    return SyncManifest::load(paths().manifest());
}

QStringList EngineHarness::partialFiles() const
{
    // Lists the .part and .part.size files a partial download leaves in the raw-packet folder.
    return QDir(paths().rawPackets()).entryList({u"*.part"_s, u"*.part.size"_s}, QDir::Files);
}

QList<std::pair<QString, uint32_t>> EngineHarness::importRequests() const
{
    QList<std::pair<QString, uint32_t>> out;
    for (const VirtualPen::Request& r : m_pen->requests()) {
        // Keeps only file import requests, as (name, offset) pairs, in the order the pen received
        // them.
        if (r.type == Proto::T::file && r.cmd == Proto::FileCmd::importReq)
            out.append({r.name, r.offset});
    }
    return out;
}

std::optional<qint64> EngineHarness::decodedSamples(const QByteArray& ogg)
{
    int error = 0;
    // Returns nullopt when the data cannot be opened as Ogg Opus.
    OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(ogg.constData()),
                                       size_t(ogg.size()), &error);
    if (!file)
        return std::nullopt;
    qint64 total = 0;
    std::vector<opus_int16> pcm(5760);
    while (true) {
        // op_read returns samples per channel, so the total counts per channel.
        const int n = op_read(file, pcm.data(), int(pcm.size()), nullptr);
        // A decode error frees the file and gives nullopt; 0 marks the end of the stream.
        if (n < 0) {
            op_free(file);
            return std::nullopt;
        }
        if (n == 0)
            break;
        total += n;
    }
    op_free(file);
    return total;
}
