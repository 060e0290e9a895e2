#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A waiter that is resumed exactly once: the first fire() stores the value and wakes the
// coroutine awaiting it; a later fire() changes nothing but may hurry that wake-up. Copies share
// the same state, so a timer, an event and a disconnection can each hold one and race safely.
//
// The awaiting coroutine is resumed from the event loop, never from inside fire(): callbacks that
// fire a waiter finish before the woken flow runs, so a flow never re-enters the code that woke it.
// The one exception is a flow that is being cancelled and only ends when woken: it is resumed at
// once, so it ends even when no event loop runs again (its frame would otherwise never be freed).
enum class Wake { later, now };

template <typename T> class OnceResume {
public:
    bool fired() const { return m_state->value.has_value(); }

    // Returns false when the waiter had already been fired; `Wake::now` then hurries it.
    bool fire(T value, Wake when = Wake::later) const
    {
        if (m_state->value) {
            if (when == Wake::now)
                hurry();
            return false;
        }
        m_state->value = std::move(value);
        if (!m_state->handle)
            return true;
        if (auto* app = QCoreApplication::instance(); app && when == Wake::later) {
            QMetaObject::invokeMethod(
                app, [state = m_state] { resume(state); }, Qt::QueuedConnection);
        } else {
            resume(m_state);
        }
        return true;
    }

    // Resumes at once a flow whose wake-up was queued on the event loop and has not run yet: its
    // owner is going, and no event loop may run again.
    void hurry() const
    {
        if (m_state->value)
            resume(m_state);
    }

    // Fired, and its flow has run on (or never had to wait).
    bool settled() const { return m_state->value && !m_state->handle; }

    // Whether both refer to the same wait.
    bool operator==(const OnceResume& other) const { return m_state == other.m_state; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->handle = h; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> handle;
    };
    // The handle stays in the state until the flow runs: whichever wake-up comes first takes it.
    static void resume(const std::shared_ptr<State>& state)
    {
        if (auto handle = std::exchange(state->handle, {}))
            handle.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A new waiter on a list, for a flow to await the list's next fireAll().
template <typename T> OnceResume<T> nextTurn(QList<OnceResume<T>>& waiters)
{
    const OnceResume<T> waiter;
    waiters.append(waiter);
    return waiter;
}

// Fires every waiter of a list. A waiter stays listed until its flow has run, so that an owner
// that goes can still hurry a wake-up queued earlier (`Wake::now`). The loop walks a copy: a
// flow woken at once may start a new wait on the list.
template <typename T>
void fireAll(QList<OnceResume<T>>& waiters, const T& value, Wake when = Wake::later)
{
    for (const OnceResume<T>& waiter : QList<OnceResume<T>>(waiters))
        waiter.fire(value, when);
    waiters.removeIf([](const OnceResume<T>& waiter) { return waiter.settled(); });
}
