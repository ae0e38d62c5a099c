/*
 * Keeps one count per thread and kind of wait; a CountedWait must be destroyed on the thread that
 * created it.
 */
#include "support/SuspendedWaits.h"

#include <array>

namespace tobrin {

namespace {

thread_local std::array<int, 2> counts{};

int &countOf(SuspendedOn on)
{
    return counts[static_cast<size_t>(on)];
}

} // namespace

CountedWait::CountedWait(SuspendedOn on)
    : m_on(on)
{
    ++countOf(m_on);
}

CountedWait::~CountedWait()
{
    --countOf(m_on);
}

int suspendedWaits(SuspendedOn on)
{
    return countOf(on);
}

} // namespace tobrin
