#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tobrin {

class PreferenceStore;

// Where updates come from and how often they are looked for. The build decides the feed
// address, whether automatic checks are on and their interval; the user's preference
// "tobrin.update.automatic-checks", when it holds a Boolean, overrides the build's switch.
struct UpdateSettings {
    static constexpr std::chrono::seconds kDefaultInterval{86400};
    static constexpr std::chrono::seconds kMinimumInterval{3600};

    QString feedURL;                     // empty: no feed configured
    std::optional<bool> automaticChecks; // absent: off
    std::optional<qint64> checkInterval; // seconds; absent: one day
    QString currentVersion;              // the running version, compared with the feed's

    static QString automaticChecksKey() { return QStringLiteral("tobrin.update.automatic-checks"); }

    // The values this build was configured with (the current version is the application's).
    static UpdateSettings fromBuild();

    // The preference's Boolean when it holds one, else the build's switch, else off.
    bool automaticChecksEnabled(const PreferenceStore *preferences) const;
    // The larger of the setting (one day when absent) and one hour, at most what a timer holds.
    std::chrono::milliseconds interval() const;
};

} // namespace tobrin
