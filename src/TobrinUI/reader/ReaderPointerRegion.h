#pragma once

#include <QObject>

#include <functional>

namespace tobrin {

// Where the pointer is over a reader: the top and bottom bands, the leading and trailing edge
// bands, or anywhere else.
enum class ReaderPointerRegion {
    inside,
    top,
    bottom,
    leading,
    trailing,
};

// What a reader needs of the chrome that classifies the pointer (the fader): one callback that
// receives every change of region. The fader is a QObject; the reader keeps it through a
// QPointer so that a fader that goes first is simply no longer told anything.
class ReaderRegionSource {
public:
    using RegionCallback = std::function<void(ReaderPointerRegion)>;

    // Replaces the callback. A callback is called at once, once, with the last region, and
    // afterwards with every new region; an empty callback stops the reports.
    virtual void setOnRegion(RegionCallback callback) = 0;

    // The object whose lifetime bounds this source (the fader itself).
    virtual QObject *regionSourceObject() = 0;

protected:
    ~ReaderRegionSource() = default;
};

} // namespace tobrin
