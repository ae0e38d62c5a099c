#pragma once

#include <QHash>
#include <QPixmap>
#include <QPixmapCache>

#include <array>
#include <cstddef>

namespace tobrin {

// Pixmaps drawn once for a set of figures (sizes, scale, radius, colour…) and kept in
// QPixmapCache, under its limit with the application's other pixmaps. Cell painters ask for
// them in every cell of every frame: the figures are looked up as they are, where a string key
// would be formatted and allocated for each cell. GUI thread only, like QPixmap.
template<std::size_t N>
class PaintedPixmaps {
public:
    using Figures = std::array<double, N>;

    // The pixmap kept for `figures`; `draw()` makes it when there is none, or when the cache
    // let it go.
    template<typename Draw>
    QPixmap find(const Figures &figures, Draw draw)
    {
        const Key key{figures};
        QPixmap pixmap;
        if (const auto kept = m_keys.constFind(key); kept != m_keys.cend() && QPixmapCache::find(*kept, &pixmap))
            return pixmap;
        pixmap = draw();
        // Figures that animate (a shadow's blur while a cover lifts) leave keys behind: they are
        // dropped together once there are many, and the pixmaps with them.
        if (m_keys.size() >= kMostKeys) {
            for (const QPixmapCache::Key &stale : std::as_const(m_keys))
                QPixmapCache::remove(stale);
            m_keys.clear();
        }
        m_keys.insert(key, QPixmapCache::insert(pixmap));
        return pixmap;
    }

private:
    static constexpr qsizetype kMostKeys = 256;

    struct Key {
        Figures figures;
        friend bool operator==(const Key &, const Key &) = default;
        friend std::size_t qHash(const Key &key, std::size_t seed = 0)
        {
            return qHashRange(key.figures.begin(), key.figures.end(), seed);
        }
    };

    QHash<Key, QPixmapCache::Key> m_keys;
};

} // namespace tobrin
