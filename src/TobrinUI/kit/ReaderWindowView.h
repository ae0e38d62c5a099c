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
    // The question of an outcome that asks which position to keep: "Vellacor is ahead (50% vs
    // 40%)." when the server's figure is the further one, "Vellacor is behind (40% vs 50%)."
    // when this device's is, the device that stored the server's figure beside it ("50% on
    // Phone vs 40%"); empty for any other outcome.
    static QString progressQuestion(const ProgressCheckOutcome &outcome);
    // Whether the question's default answer is "Keep this device" (this device is further on)
    // rather than "Continue from Vellacor".
    static bool keepsThisDeviceByDefault(const ProgressCheckOutcome &outcome);
    // What a reader window says once when a position it sent met another device's: "Vellacor
    // has another position of this book (17% on Phone). Yours (32%) stays on this computer
    // until you choose: Tobrin asks the next time you open the book."
    static QString conflictNotice(const ProgressCheckOutcome &outcome);
    // "Opening <title>…".
    static QString openingText(const QString &title);
    static QString failedTitle();
    static QString unavailableDescription();
    // "Can’t open <label> here yet", "Unsupported" standing in for a missing label.
    static QString unsupportedTitle(const std::optional<QString> &formatLabel);

private:
    // The server's figure with the device that stored it, when known: "50% on Phone".
    static QString remoteFigure(const ProgressCheckOutcome &outcome);
};

} // namespace tobrin
