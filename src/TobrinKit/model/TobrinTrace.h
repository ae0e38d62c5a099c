#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tobrin {

// Receives the begin and end of each recorded interval. `name` is a compile-time constant text
// and `id` tells overlapping intervals of the same name apart. Called from any thread.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void begin(const char *name, quint64 id) = 0;
    virtual void end(const char *name, quint64 id) = 0;
};

// Named time intervals around chosen operations, the program's only diagnostics. Recording is
// off unless the environment variable TOBRIN_INSTRUMENTS is exactly "1"; when off, the work runs
// with no other cost than that check. Interval names are constants: never pass text that could
// hold user data or a secret.
namespace TobrinTrace {

// Read from the environment on every call, so a change takes effect at the next interval.
bool enabled();

// Routes recorded intervals to `sink`; nullptr restores the default sink, which writes to the
// "com.morvex.tobrin.signpost" logging category at debug level (off unless the Qt logging
// rules switch it on). Returns the sink that was in place.
std::shared_ptr<TraceSink> setSink(std::shared_ptr<TraceSink> sink);

namespace detail {

template<typename T>
struct IsTask : std::false_type {
};
template<typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {
};

template<typename T>
struct TaskValue;
template<typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// One open interval: begins on construction when recording is on, ends on destruction, also
// when the body throws. The end goes to the sink that saw the begin.
class Interval {
public:
    explicit Interval(const char *name);
    ~Interval();
    Interval(const Interval &) = delete;
    Interval &operator=(const Interval &) = delete;

private:
    const char *m_name;
    quint64 m_id = 0;
    std::shared_ptr<TraceSink> m_sink;
};

template<typename Body>
concept AsyncBody = IsTask<std::invoke_result_t<Body &>>::value;

} // namespace detail

// Runs `body` inside an interval named `name` and returns its value or rethrows its error.
template<typename Body>
requires(!detail::AsyncBody<Body>) std::invoke_result_t<Body &> interval(const char *name, Body body)
{
    detail::Interval scope(name);
    return body();
}

// The asynchronous form: `body` is called inside the interval and returns the task to await
// (a callable rather than a task, because a task starts running the moment it is made). Pass a
// plain function or a lambda that only forwards its captures by value to a coroutine.
template<typename Body>
requires detail::AsyncBody<Body> std::invoke_result_t<Body &> interval(const char *name, Body body)
{
    using Value = typename detail::TaskValue<std::invoke_result_t<Body &>>::type;
    detail::Interval scope(name);
    if constexpr (std::is_void_v<Value>)
        co_await body();
    else
        co_return co_await body();
}

} // namespace TobrinTrace

} // namespace tobrin
