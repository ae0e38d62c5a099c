#pragma once

#include "support/TestAccounts.h"

#include <QString>

// Small helpers shared by the catalogue repository's tests.
namespace tobrin::test {

inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace tobrin::test
