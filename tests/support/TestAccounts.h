#pragma once

#include "model/VellacorAccount.h"
#include "model/VellacorTokens.h"

#include <QString>
#include <QUrl>

namespace tobrin::test {

// An account on the example server. Nothing is ever sent there: tests that talk to a server
// sign in to their own on 127.0.0.1.
inline VellacorAccount account(const char *username, const char *origin = "http://10.0.0.5:6060")
{
    return VellacorAccount{QUrl(QString::fromUtf8(origin)), QString::fromUtf8(username)};
}

// A token pair as a sign-in or a refresh answers it; `expires` is the access token's lifetime
// in seconds.
inline VellacorTokens tokens(const char *access, const char *refresh, double expires = 3600)
{
    return VellacorTokens{QString::fromUtf8(access), QString::fromUtf8(refresh), expires, std::nullopt};
}

} // namespace tobrin::test
