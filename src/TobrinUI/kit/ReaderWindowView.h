#pragma once

#include "sync/ProgressCheckResult.h"

#include <QString>

#include <optional>

namespace tobrin {

// The texts every reader host shares: the reader windows, and the book page for its
// "Reading progress" question.
struct ReaderWindowView {
    // A fraction as a whole percentage in the user's locale, half away from zero ("42%");
    // what is not a number counts as 0.
    static QString percent(double fraction);
    // "Vellacor is ahead (50% vs 40%)." or "… (50% vs 40% on Phone)." for a remote-ahead
    // outcome; empty for any other.
    static QString aheadMessage(const ProgressCheckOutcome &outcome);
    // "Opening <title>…".
    static QString openingText(const QString &title);
    static QString failedTitle();
    static QString unavailableDescription();
    // "Can’t open <label> here yet", "Unsupported" standing in for a missing label.
    static QString unsupportedTitle(const std::optional<QString> &formatLabel);
};

} // namespace tobrin
