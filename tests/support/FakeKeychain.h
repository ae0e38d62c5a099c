#pragma once

#include "support/Keychain.h"

#include <QList>

#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

namespace tobrin {

// Prints an outcome's status, code and data size, never its data, so that a failing test does
// not print a secret.
void PrintTo(const KeychainOutcome &outcome, std::ostream *out);

namespace test {

// An in-memory keychain for tests. Items live in the object. Each operation can be scripted
// to answer a given outcome (a failure, or a read's bytes) without touching the items, and
// every call is recorded. Like the real keychain it answers from the event loop, never
// before the caller's first suspension.
class FakeKeychain final : public KeychainBackend {
public:
    enum class Operation { read, write, remove };

    struct Call {
        Operation operation = Operation::read;
        QString service;
        QString key;
        QByteArray data; // what a write was given
        bool operator==(const Call &) const = default;
    };

    QCoro::Task<KeychainOutcome> read(QString service, QString key) override;
    QCoro::Task<KeychainOutcome> write(QString service, QString key, QByteArray data) override;
    // Removing an item that is not there answers ok, as the Secret Service does.
    QCoro::Task<KeychainOutcome> remove(QString service, QString key) override;
    bool mayBePresent() const override { return m_present; }
    // Makes the keychain plainly absent (or present again) for mayBePresent().
    void setPresent(bool present) { m_present = present; }

    // The next call of `operation` answers `outcome`; several are used in order.
    void answerNext(Operation operation, KeychainOutcome outcome);
    // Every call of `operation` answers `outcome` (once answerNext's are used up); none
    // returns the operation to the stored items.
    void answerEvery(Operation operation, std::optional<KeychainOutcome> outcome);

    std::optional<QByteArray> item(const QString &service, const QString &key) const;
    void setItem(const QString &service, const QString &key, const QByteArray &data);
    int itemCount() const { return int(m_items.size()); }

    const QList<Call> &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    using ItemKey = std::pair<QString, QString>;

    QCoro::Task<std::optional<KeychainOutcome>> begin(Call call);

    std::map<ItemKey, QByteArray> m_items;
    std::map<Operation, std::deque<KeychainOutcome>> m_next;
    std::map<Operation, KeychainOutcome> m_every;
    QList<Call> m_calls;
    bool m_present = true;
};

} // namespace test
} // namespace tobrin
