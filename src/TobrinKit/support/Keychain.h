#pragma once

#include <optional>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tobrin {

// How a keychain call ended.
enum class KeychainStatus {
    ok,        // done; a successful read carries the item's bytes
    notFound,  // there is no item for this service and key
    denied,    // access was denied or the user cancelled: callers treat it as "no item"
    noBackend, // this process has no keychain at all; callers switch to their fallback
    failed,    // any other failure, told apart by its error code
};

// The outcome of one keychain call: a status, QtKeychain's numeric error code, and for a
// successful read the item's bytes.
struct KeychainOutcome {
    KeychainStatus status = KeychainStatus::ok;
    // QtKeychain's error code (QKeychain::Error); 0 when the call succeeded.
    int errorCode = 0;
    QByteArray data;

    bool isOk() const { return status == KeychainStatus::ok; }

    // "Keychain error " followed by the error code; empty for a success. It never holds the
    // item's data, so it is safe to show and to log.
    QString errorText() const;

    static KeychainOutcome success(QByteArray data = {});
    // An outcome with the given status and the QtKeychain code that stands for it
    // (EntryNotFound, AccessDenied, NoBackendAvailable, OtherError).
    static KeychainOutcome failure(KeychainStatus status);
    static KeychainOutcome failure(KeychainStatus status, int errorCode);
    // The outcome for one of QtKeychain's error codes: entry not found is notFound; access
    // denied or cancelled by the user is denied; no backend available or not implemented is
    // noBackend; every other code (unknown ones included) is failed with that code.
    static KeychainOutcome fromQtKeychainError(int errorCode);

    bool operator==(const KeychainOutcome &) const = default;
};

// Generic-password items keyed by service and key. Every operation ends with an outcome and
// never throws; a failure never reveals the data that was being read or written.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // The item's bytes (ok), or notFound, denied, noBackend, failed.
    virtual QCoro::Task<KeychainOutcome> read(QString service, QString key) = 0;
    // Stores or replaces the item.
    virtual QCoro::Task<KeychainOutcome> write(QString service, QString key, QByteArray data) = 0;
    // Deletes the item; deleting an item that is not there answers ok or notFound.
    virtual QCoro::Task<KeychainOutcome> remove(QString service, QString key) = 0;
    // False when this process plainly has no keychain, as far as can be told without touching
    // (or being asked to unlock) any item; true when one may answer.
    virtual bool mayBePresent() const { return true; }
};

// The system keychain through QtKeychain: the Secret Service (or KWallet) on the session bus.
// The plain-text fallback of QtKeychain is never used: without a keychain the calls answer
// noBackend, and keeping secrets elsewhere is the caller's decision.
class QtKeychainBackend final : public KeychainBackend {
public:
    QCoro::Task<KeychainOutcome> read(QString service, QString key) override;
    QCoro::Task<KeychainOutcome> write(QString service, QString key, QByteArray data) override;
    QCoro::Task<KeychainOutcome> remove(QString service, QString key) override;
    // Whether the session bus has (or can start) a service QtKeychain stores secrets with.
    bool mayBePresent() const override;
};

// The text of a keychain item stored as UTF-8, or nullopt when its bytes are not UTF-8. An
// empty item is an empty text, not a missing one.
std::optional<QString> keychainText(const QByteArray &data);

} // namespace tobrin
