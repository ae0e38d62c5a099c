/*
 * Combines the six fields that KOProgress equality compares into one hash, starting from the
 * caller's seed.
 */
#include "sync/KOProgress.h"

#include "model/ValueHash.h"

namespace tobrin {

size_t qHash(const KOProgress &progress, size_t seed)
{
    return hashFields(seed, progress.percentage, progress.progress, progress.device, progress.deviceID,
                      progress.timestamp, progress.document);
}

} // namespace tobrin
