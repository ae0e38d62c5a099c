/*
 * Turns three build-time macros into an update configuration and settles the effective switch and
 * interval when they are asked for. A switch or interval that cannot be parsed leaves its field
 * absent, so defaults are chosen on reading: the user's preference comes before the build's
 * switch, and the interval is clamped only then.
 */
#include "shell/UpdateSettings.h"

#include "support/PreferenceStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>

#ifndef TOBRIN_UPDATE_FEED_URL
#define TOBRIN_UPDATE_FEED_URL ""
#endif
#ifndef TOBRIN_UPDATE_AUTOMATIC_CHECKS
#define TOBRIN_UPDATE_AUTOMATIC_CHECKS ""
#endif
#ifndef TOBRIN_UPDATE_CHECK_INTERVAL
#define TOBRIN_UPDATE_CHECK_INTERVAL ""
#endif

namespace tobrin {

UpdateSettings UpdateSettings::fromBuild()
{
    UpdateSettings settings;
    settings.feedURL = QString::fromUtf8(TOBRIN_UPDATE_FEED_URL).trimmed();
    const QString automatic = QString::fromUtf8(TOBRIN_UPDATE_AUTOMATIC_CHECKS).trimmed().toLower();
    // Text in neither list leaves the switch absent, which later reads as off; " ON " counts as
    // on, being trimmed and lowered first.
    if (automatic == u"1" || automatic == u"on" || automatic == u"true" || automatic == u"yes")
        settings.automaticChecks = true;
    else if (automatic == u"0" || automatic == u"off" || automatic == u"false" || automatic == u"no")
        settings.automaticChecks = false;
    bool ok = false;
    const qint64 interval = QString::fromUtf8(TOBRIN_UPDATE_CHECK_INTERVAL).trimmed().toLongLong(&ok);
    // A failed parse returns 0, which interval() would raise to one hour; left absent, it becomes
    // one day.
    if (ok)
        settings.checkInterval = interval;
    settings.currentVersion = QCoreApplication::applicationVersion();
    return settings;
}

bool UpdateSettings::automaticChecksEnabled(const PreferenceStore *preferences) const
{
    if (preferences) {
        if (const std::optional<bool> chosen = preferences->boolValue(automaticChecksKey()))
            return *chosen;
    }
    return automaticChecks.value_or(false);
}

std::chrono::milliseconds UpdateSettings::interval() const
{
    const qint64 seconds = std::max<qint64>(checkInterval.value_or(kDefaultInterval.count()), kMinimumInterval.count());
    // A timer counts in int milliseconds.
    const qint64 limit = qint64(INT_MAX) / 1000;
    // A setting of 60 becomes 3600 and gives 3600000 ms. The limit is 2147483 seconds, tested
    // before multiplying so that the product cannot overflow.
    return seconds >= limit ? std::chrono::milliseconds(INT_MAX) : std::chrono::milliseconds(seconds * 1000);
}

} // namespace tobrin
