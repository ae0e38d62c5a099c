#pragma once

#include "support/Clock.h"

#include <QString>

#include <optional>

namespace tobrin {

// One reading position as the KOReader-sync endpoint knows it. KOSyncClient builds and reads
// the wire forms.
struct KOProgress {
    // The position as a fraction of the document, 0 to 1.
    double percentage = 0;
    // The position in the endpoint's own terms: the page number as decimal text for what this
    // application pushes; for what it pulls, the endpoint's position text, never an EPUB location.
    std::optional<QString> progress{};
    // The name and identifier of the device that recorded the position.
    std::optional<QString> device{};
    std::optional<QString> deviceID{};
    // When the position was recorded.
    std::optional<Timestamp> timestamp{};
    // The document digest that names the book file on the endpoint.
    std::optional<QString> document{};

    bool operator==(const KOProgress &) const = default;
};

size_t qHash(const KOProgress &progress, size_t seed = 0);

} // namespace tobrin
