/*
 * Buffers Bluetooth advertisements for one consumer. The scanner pushes into a Sink shared with
 * this stream, and next() takes them oldest first, waiting on a OnceResume while the sink is
 * empty. close() unregisters the sink from the scanner, but only while the weak pointer shows the
 * scanner alive, then ends the sink so a waiting next() returns empty.
 */
#include "device/AdvertisementStream.h"

#include "device/BLEScanner.h"
#include "device/DeviceTimer.h"

#include <algorithm>
#include <optional>
#include <utility>

// A newer advertisement from a peripheral already pending replaces it in place, keeping its
// position in the queue.
void AdvertisementStream::Sink::push(const Discovered& d)
{
    const auto same = std::find_if(pending.begin(), pending.end(), [&](const Discovered& p) {
        return p.peripheral == d.peripheral;
    });
    if (same != pending.end())
        *same = d;
    else
        pending.append(d);
    if (auto w = std::exchange(waiter, std::nullopt)) {
        w->fire(true);
    }
}

// The waiter is taken before firing, so a second end() or push() cannot fire it again.
void AdvertisementStream::Sink::end(Wake when)
{
    open = false;
    if (auto w = std::exchange(waiter, std::nullopt)) {
        w->fire(false, when);
    }
}

AdvertisementStream::AdvertisementStream(BLEScanner* client, std::weak_ptr<int> clientAlive, int id,
                                         std::shared_ptr<Sink> sink)
    : m_client(client), m_clientAlive(std::move(clientAlive)), m_id(id), m_sink(std::move(sink))
{}

AdvertisementStream::AdvertisementStream(AdvertisementStream&& other) noexcept
    : m_client(std::exchange(other.m_client, nullptr)),
      m_clientAlive(std::move(other.m_clientAlive)), m_id(std::exchange(other.m_id, -1)),
      m_sink(std::move(other.m_sink))
{}

// The stream first closes its own sink so the scanner stops feeding it.
AdvertisementStream& AdvertisementStream::operator=(AdvertisementStream&& other) noexcept
{
    if (this != &other) {
        close();
        m_client = std::exchange(other.m_client, nullptr);
        m_clientAlive = std::move(other.m_clientAlive);
        m_id = std::exchange(other.m_id, -1);
        m_sink = std::move(other.m_sink);
    }
    return *this;
}

AdvertisementStream::~AdvertisementStream()
{
    close();
}

bool AdvertisementStream::isOpen() const
{
    return m_sink && m_sink->open;
}

void AdvertisementStream::close(Wake when)
{
    if (!m_sink) {
        return;
    }
    // m_sink is cleared first, so a close() reached again during the wake-up returns early.
    auto sink = std::exchange(m_sink, nullptr);
    if (!m_clientAlive.expired() && m_client) {
        m_client->removeSink(m_id);
    }
    m_client = nullptr;
    // Last: a flow woken at once may end and take this stream with it.
    sink->end(when);
}

QCoro::Task<std::optional<Discovered>> AdvertisementStream::next(std::optional<double> timeout)
{
    auto sink = m_sink; // the stream object may be moved or closed while we wait
    if (!sink) {
        co_return std::nullopt;
    }
    // The deadline is absolute, so each new wait uses only what is left. For example, a timeout of
    // 5 s woken after 2 s waits 3 more.
    const double deadline = timeout ? DeviceTimer::now() + *timeout : 0;
    while (true) {
        if (!sink->pending.isEmpty()) {
            co_return sink->pending.takeFirst();
        }
        if (!sink->open) {
            co_return std::nullopt;
        }
        OnceResume<bool> woken;
        sink->waiter = woken;
        std::optional<DeviceTimer> timer;
        if (timeout) {
            const double remaining = deadline - DeviceTimer::now();
            if (remaining <= 0) {
                co_return std::nullopt;
            }
            timer.emplace(nullptr, remaining, [woken] { woken.fire(false); });
        }
        const bool gotOne = co_await woken;
        // A timer wake with nothing pending ends the wait; an advertisement that raced the timer
        // is still returned by the next pass.
        if (!gotOne && sink->pending.isEmpty()) {
            co_return std::nullopt;
        }
    }
}
