#pragma once

#include <QList>

namespace tobrin::test {

// The items of `from` that are not in `excluded`, in their order.
template<typename T>
QList<T> without(const QList<T> &from, const QList<T> &excluded)
{
    QList<T> kept;
    for (const T &item : from) {
        if (!excluded.contains(item))
            kept << item;
    }
    return kept;
}

} // namespace tobrin::test
