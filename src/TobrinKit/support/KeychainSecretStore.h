#pragma once

#include "support/Keychain.h"
#include "support/KeychainError.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tobrin {

// Secret texts under one keychain service, one item per key, stored as UTF-8. Every answer of
// the keychain goes through one mapping to what the caller acts on:
//
// - found: the call did what it was asked (a read carries the text; an empty item is an empty
//   text, not a missing one);
// - notFound: there is no item. A read answers this as well when access was denied or the
//   user cancelled; a removal when the item was already gone;
// - refused: a write that the user refused or cancelled (or a keyring left locked): nothing
//   was stored, and an item written earlier may still be there. The caller decides whether
//   that is an error; storing nothing is an answer the user may give;
// - noKeychain: this process has no keychain at all; the caller switches for good to its own
//   fallback ("degraded");
// - anything else is thrown as KeychainError ("Keychain error " and QtKeychain's code), and a
//   read item that is not UTF-8 as KeychainError::invalidData(). A refused removal is thrown
//   too: the item may still be there.
//
// No message, log line or error ever holds a secret.
class KeychainSecretStore final {
public:
    enum class Outcome { found, notFound, refused, noKeychain };

    struct Answer {
        Outcome outcome = Outcome::found;
        // The item's text, for a read that found it.
        QString text;
        // The keychain's own answer, without its data.
        KeychainOutcome keychain;

        // The answer as a KeychainError, for a caller that throws when there is no keychain.
        KeychainError error() const { return KeychainError::status(keychain); }
    };

    KeychainSecretStore(QString service, std::shared_ptr<KeychainBackend> keychain);

    const QString &service() const { return m_service; }
    const KeychainBackend &keychain() const { return *m_keychain; }

    // found with the text, notFound, or noKeychain; throws for anything else.
    QCoro::Task<Answer> read(QString key);
    // found when stored, refused, or noKeychain; throws for anything else.
    QCoro::Task<Answer> write(QString key, QString text);
    // found when deleted, notFound when there was none, or noKeychain; throws for anything else.
    QCoro::Task<Answer> remove(QString key);

private:
    enum class Operation { read, write, remove };

    // The one mapping from the keychain's status to an answer; throws for a failure.
    static Answer answer(Operation operation, const KeychainOutcome &outcome);

    QString m_service;
    std::shared_ptr<KeychainBackend> m_keychain;
};

} // namespace tobrin
