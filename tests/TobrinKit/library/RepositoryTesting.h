#pragma once

#include "model/VellacorAccount.h"

#include <QString>
#include <QUrl>

// Small helpers shared by the catalogue repository's tests.
namespace tobrin::test {

inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// An account on the example server; nothing is ever sent there, the fake service answers.
inline VellacorAccount account(const char *username)
{
    return VellacorAccount{QUrl(s("http://10.0.0.5:6060")), s(username)};
}

} // namespace tobrin::test
