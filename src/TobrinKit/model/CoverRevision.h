#pragma once

#include "support/Clock.h"

#include <QString>

#include <optional>

namespace tobrin {

// The version text of a cover, which names its thumbnail file and keys every cover request:
// "none" without a cover date (or one that is not a finite number), otherwise the date's
// seconds since 1970 in the shortest decimal form that reads back as the same number, with
// ".0" after a whole number ("100.0", "100.25", "-86400.0"). A book's row and a series card
// showing that book's cover write the same text, so the store loads the cover once.
QString coverRevision(std::optional<Timestamp> coverUpdatedOn);

} // namespace tobrin
