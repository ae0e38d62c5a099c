#pragma once

#include "model/VellacorAccount.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tobrin {

// Where the refresh token of an account is kept. Entries are keyed by the account key
// (VellacorAccount::id()), so two accounts with the same origin text and user name share one.
// The operations are coroutines because the keychain answers asynchronously; a store must
// outlive the operations started on it. A failure never carries the token in its message.
class RefreshTokenStoring {
public:
    virtual ~RefreshTokenStoring() = default;

    // The stored token, or nullopt when there is none. May throw.
    virtual QCoro::Task<std::optional<QString>> token(VellacorAccount account) = 0;
    // The token as it is stored at this moment, read again from where it is kept rather than
    // answered from what this store remembers: another running copy of the program may have
    // replaced it since. Nullopt when there is none. May throw. A store that keeps its tokens
    // nowhere else than in memory answers token().
    virtual QCoro::Task<std::optional<QString>> storedToken(VellacorAccount account)
    {
        return token(std::move(account));
    }
    // Stores or replaces the token. May throw.
    virtual QCoro::Task<void> save(QString token, VellacorAccount account) = 0;
    // Deletes the token; deleting a missing token is no error. May throw.
    virtual QCoro::Task<void> removeToken(VellacorAccount account) = 0;
};

} // namespace tobrin
