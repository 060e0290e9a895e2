/*
 * Builds a GUI test harness that wires a virtual pen, sync engine, upload queue, pen deletions,
 * manifest edits and device binder into an AppState, whose dialogs are scripted to record each
 * alert and return preset answers. With the service option it first starts a local dev server and
 * writes its client config under the archive; only then is the upload queue installed. Teardown
 * stops the engine, waits for its round and analysis to end, then drops the state and the services
 * in reverse order of building.
 */
#include "GuiHarness.h"

#include "MindvaultDevServer.h"
#include "cleanup/PenDeletions.h"
#include "cloud/DeviceBinder.h"
#include "cloud/UploadQueue.h"
#include "support/TestSupport.h"
#include "sync/ManifestEdits.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

int ScriptedDialogs::ask(const Alert& alert)
{
    // Every alert is kept, so a test can check what was asked as well as steer the outcome through
    // the preset answer.
    asked << alert;
    return answer;
}

std::optional<QString> ScriptedDialogs::askText(const Alert& alert, const QString& prefill)
{
    asked << alert;
    prefills << prefill;
    return textAnswer;
}

GuiHarness::GuiHarness() : GuiHarness(Options()) {}

GuiHarness::GuiHarness(Options options) : m_options(std::move(options))
{
    if (m_options.service) {
        MindvaultDevServer::Options o;
        o.email = "demo@example.com";
        o.password = m_options.password;
        o.processing = std::chrono::milliseconds(0);
        m_server = std::make_unique<MindvaultDevServer>(o);
        EXPECT_GT(m_server->start(), 0);
        TestSupport::writeFile(archive() + u"/importer/mindvault.json"_s,
                               QByteArray::fromStdString(m_server->clientConfigJson()));
    }
    m_pen = std::make_unique<VirtualPen>(
        nlohmann::json{{"name", "QX27-7A01"}, {"files", nlohmann::json::array()}}, QString());
    SyncEngine::Options engineOptions;
    engineOptions.notify = [](const QString&, const QString&) {
    };
    engineOptions.logObserver = [this](const QString& line) {
        // Cuts through the first "] ", so "[08:00] Round done" is stored as "Round done"; a line
        // without it is kept whole.
        const qsizetype cut = line.indexOf(u"] "_s);
        m_log.append(cut >= 0 ? line.mid(cut + 2) : line);
    };
    m_engine =
        std::make_unique<SyncEngine>(*m_pen, SyncPaths(archive()), 60.0, u"QX27"_s, engineOptions);
    const TokenStore store(dataFolder());
    m_queue = std::make_unique<UploadQueue>(*m_engine, UploadTiming(), store);
    // Without a service the queue is built but not installed, yet its provider still feeds
    // deletions and the binder.
    if (m_options.service)
        m_queue->install();
    const VaultProvider vault = m_queue->provider();
    m_deletions = std::make_unique<PenDeletions>(*m_engine, vault);
    m_deletions->install();
    m_edits = std::make_unique<ManifestEdits>(*m_engine);
    m_edits->install();
    m_binder = std::make_unique<DeviceBinder>(*m_engine, vault, store);
    m_binder->install();
    AppServices services{*m_engine,
                         m_queue.get(),
                         *m_deletions,
                         *m_edits,
                         *m_binder,
                         store,
                         LoginItem(autostart(), {u"/usr/bin/kestrel"_s})};
    m_state = std::make_unique<AppState>(std::move(services), m_dialogs, m_shell,
                                         m_dir.path() + u"/window.ini"_s);
}

GuiHarness::~GuiHarness()
{
    // The engine may go only between rounds: as the application's quit does, a round the test
    // left running is cut and finishes its bookkeeping (and its screening) first.
    m_engine->stop();
    m_engine->interruptRound();
    TestSupport::spinUntil([&] { return !m_engine->isSyncing() && !m_engine->analysing(); },
                           std::chrono::seconds(20));
    m_state.reset();
    // The predicate never holds, so this is a fixed 20 ms wait between dropping the state and
    // dropping the services it used.
    TestSupport::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    // Each of these was built on the engine, so the engine goes last.
    m_binder.reset();
    m_edits.reset();
    m_deletions.reset();
    m_queue.reset();
    m_engine.reset();
}

int GuiHarness::logged(const QString& prefix) const
{
    int n = 0;
    for (const QString& line : m_log)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}
