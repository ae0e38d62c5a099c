#pragma once

#include "ReaderPointerRegion.h"

#include <QString>

#include <functional>

namespace tobrin {

// What a reader uses of the window chrome that fades around it: the title it shows, whether
// the page is dark, and the pointer region it reports. The window's fader derives from it; a
// reader without a window fader keeps a plain one of its own.
class ReaderChrome {
public:
    using RegionCallback = std::function<void(ReaderPointerRegion)>;

    virtual ~ReaderChrome() = default;

    const QString &title() const { return m_title; }
    virtual void setTitle(const QString &title) { m_title = title; }

    bool pageIsDark() const { return m_pageIsDark; }
    virtual void setPageIsDark(bool dark) { m_pageIsDark = dark; }

    ReaderPointerRegion lastRegion() const { return m_lastRegion; }

    // Installing a callback calls it at once with the last region; afterwards it hears every
    // change. An empty callback stops the reports.
    void setOnRegion(RegionCallback callback)
    {
        m_onRegion = std::move(callback);
        if (m_onRegion)
            m_onRegion(m_lastRegion);
    }

protected:
    // Records a newly classified region and reports it when it changed.
    void reportRegion(ReaderPointerRegion region)
    {
        if (region == m_lastRegion)
            return;
        m_lastRegion = region;
        if (m_onRegion)
            m_onRegion(region);
    }

private:
    QString m_title;
    bool m_pageIsDark = false;
    ReaderPointerRegion m_lastRegion = ReaderPointerRegion::inside;
    RegionCallback m_onRegion;
};

} // namespace tobrin
