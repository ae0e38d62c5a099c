#pragma once

#include "model/VellacorAccount.h"
#include "sync/KOSyncCredentials.h"
#include "sync/ProgressSnapshot.h"

#include <QCoroTask>

#include <optional>

namespace tobrin {

// The per-account data progress sync keeps beside its outbox: the last local position of each
// book and the account's KOReader-sync credentials. Everything is best effort: no operation
// throws; what cannot be read is absent and what cannot be written is lost. The credential
// operations are coroutines because the keychain answers asynchronously; the store must outlive
// them. The snapshot operations are called from a worker thread as well as from the GUI thread,
// so an implementation makes them safe from any thread.
class ProgressSnapshotStoring {
public:
    virtual ~ProgressSnapshotStoring() = default;

    virtual QCoro::Task<std::optional<KOSyncCredentials>> credentials(VellacorAccount account) = 0;
    virtual QCoro::Task<void> saveCredentials(KOSyncCredentials credentials, VellacorAccount account) = 0;
    virtual QCoro::Task<void> removeCredentials(VellacorAccount account) = 0;

    virtual std::optional<ProgressSnapshot> snapshot(const VellacorAccount &account, qint64 bookID) = 0;
    virtual void saveSnapshot(const ProgressSnapshot &snapshot, const VellacorAccount &account) = 0;
};

} // namespace tobrin
