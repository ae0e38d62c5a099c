#pragma once

#include <memory>
#include <optional>

namespace tobrin::test {

// A shared read-only value as an optional copy, so that one expectation compares it with a
// value or with nullopt.
template<typename T>
std::optional<T> copyOf(const std::shared_ptr<const T> &shared)
{
    return shared ? std::optional<T>(*shared) : std::nullopt;
}

} // namespace tobrin::test
