#include "support/LocaleCompare.h"

#include <QCollator>

namespace tobrin {

int localeCaseInsensitiveCompare(const QString &a, const QString &b)
{
    // QCollator is not safe to share between threads; one per thread is cheap.
    thread_local QCollator collator = [] {
        QCollator made{QLocale()};
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(a, b);
}

} // namespace tobrin
