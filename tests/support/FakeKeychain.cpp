/*
 * Stands in for a system keychain with a map held in memory. Each read, write or remove first goes
 * through begin, which records the call, looks for a scripted outcome and suspends once; only when
 * nothing was scripted does the operation touch the stored items. Tests set up and inspect the
 * object directly, without going through the coroutines.
 */
#include "FakeKeychain.h"

#include <QCoroTimer>

#include <chrono>

namespace tobrin {

void PrintTo(const KeychainOutcome &outcome, std::ostream *out)
{
    // Indexed by the numeric value of the status, so the order here has to follow the enumerators
    // of KeychainStatus.
    static const char *const names[] = {"ok", "notFound", "denied", "noBackend", "failed"};
    *out << "{" << names[int(outcome.status)] << ", code " << outcome.errorCode << ", " << outcome.data.size()
         << " bytes}";
}

namespace test {

QCoro::Task<std::optional<KeychainOutcome>> FakeKeychain::begin(Call call)
{
    const Operation operation = call.operation;
    m_calls.append(std::move(call));
    std::optional<KeychainOutcome> scripted;
    // Queued outcomes come first and are used up one by one; a drained queue stays in the map,
    // hence the check for empty. The standing outcome is copied, so it serves again.
    if (auto next = m_next.find(operation); next != m_next.end() && !next->second.empty()) {
        scripted = std::move(next->second.front());
        next->second.pop_front();
    } else if (auto every = m_every.find(operation); every != m_every.end()) {
        scripted = every->second;
    }
    // The real keychain always answers from the event loop; so does the fake, so that code
    // which checks its state after an await is tested as it runs.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return scripted;
}

QCoro::Task<KeychainOutcome> FakeKeychain::read(QString service, QString key)
{
    // The call is a named value: g++ 12 may destroy a temporary in a co_await operand twice.
    Call call{Operation::read, service, key, {}};
    if (auto scripted = co_await begin(std::move(call)))
        co_return *scripted;
    // The lookup runs after the suspension, so it sees items changed while the call was waiting.
    const auto found = m_items.find({service, key});
    if (found == m_items.end())
        co_return KeychainOutcome::failure(KeychainStatus::notFound);
    co_return KeychainOutcome::success(found->second);
}

QCoro::Task<KeychainOutcome> FakeKeychain::write(QString service, QString key, QByteArray data)
{
    Call call{Operation::write, service, key, data};
    if (auto scripted = co_await begin(std::move(call)))
        co_return *scripted;
    m_items[{service, key}] = data;
    co_return KeychainOutcome::success();
}

QCoro::Task<KeychainOutcome> FakeKeychain::remove(QString service, QString key)
{
    Call call{Operation::remove, service, key, {}};
    if (auto scripted = co_await begin(std::move(call)))
        co_return *scripted;
    m_items.erase({service, key});
    co_return KeychainOutcome::success();
}

void FakeKeychain::answerNext(Operation operation, KeychainOutcome outcome)
{
    m_next[operation].push_back(std::move(outcome));
}

void FakeKeychain::answerEvery(Operation operation, std::optional<KeychainOutcome> outcome)
{
    if (outcome)
        m_every[operation] = std::move(*outcome);
    else
        m_every.erase(operation);
}

// Reads the map directly, so the look is neither recorded in calls() nor answered by a script.
std::optional<QByteArray> FakeKeychain::item(const QString &service, const QString &key) const
{
    const auto found = m_items.find({service, key});
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

void FakeKeychain::setItem(const QString &service, const QString &key, const QByteArray &data)
{
    m_items[{service, key}] = data;
}

} // namespace test
} // namespace tobrin
