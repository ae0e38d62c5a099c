#pragma once

class QLayout;

namespace tobrin {

// Empties `layout` but for its last `keep` items. Its widgets are hidden at once and deleted from
// the event loop: a clicked button inside may be what led to the rebuild, and is still running.
void removeLayoutItemsLater(QLayout &layout, int keep = 0);

} // namespace tobrin
