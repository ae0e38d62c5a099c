#include "support/KeychainSecretStore.h"

namespace tobrin {

KeychainSecretStore::KeychainSecretStore(QString service, std::shared_ptr<KeychainBackend> keychain)
    : m_service(std::move(service))
    , m_keychain(std::move(keychain))
{
}

KeychainSecretStore::Answer KeychainSecretStore::answer(Operation operation, const KeychainOutcome &outcome)
{
    Answer result;
    result.keychain = KeychainOutcome::failure(outcome.status, outcome.errorCode);
    switch (outcome.status) {
    case KeychainStatus::ok:
        result.outcome = Outcome::found;
        return result;
    case KeychainStatus::notFound:
        // Only a write must have found its place.
        if (operation == Operation::write)
            break;
        result.outcome = Outcome::notFound;
        return result;
    case KeychainStatus::denied:
        // A refused read is a missing item, a refused write is nothing stored; a refused
        // removal leaves the item as it was, which the caller must not take for done.
        if (operation == Operation::remove)
            break;
        result.outcome = operation == Operation::read ? Outcome::notFound : Outcome::refused;
        return result;
    case KeychainStatus::noBackend:
        result.outcome = Outcome::noKeychain;
        return result;
    case KeychainStatus::failed:
        break;
    }
    throw KeychainError::status(outcome);
}

QCoro::Task<KeychainSecretStore::Answer> KeychainSecretStore::read(QString key)
{
    // The awaited task is a named value: g++ 12 may destroy a temporary in a co_await operand
    // twice.
    auto reading = m_keychain->read(m_service, key);
    const KeychainOutcome outcome = co_await std::move(reading);
    Answer result = answer(Operation::read, outcome);
    if (result.outcome == Outcome::found) {
        std::optional<QString> decoded = keychainText(outcome.data);
        if (!decoded)
            throw KeychainError::invalidData();
        result.text = std::move(*decoded);
    }
    co_return result;
}

QCoro::Task<KeychainSecretStore::Answer> KeychainSecretStore::write(QString key, QString text)
{
    const QByteArray data = text.toUtf8();
    auto writing = m_keychain->write(m_service, key, data);
    const KeychainOutcome outcome = co_await std::move(writing);
    co_return answer(Operation::write, outcome);
}

QCoro::Task<KeychainSecretStore::Answer> KeychainSecretStore::remove(QString key)
{
    auto removing = m_keychain->remove(m_service, key);
    const KeychainOutcome outcome = co_await std::move(removing);
    co_return answer(Operation::remove, outcome);
}

} // namespace tobrin
