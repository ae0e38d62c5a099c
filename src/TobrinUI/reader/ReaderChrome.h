#pragma once

#include "ReaderPointerRegion.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tobrin {

// What a reader uses of the chrome that fades around it: the title it shows, whether the page
// is dark, and the pointer region it reports. ReaderToolbarFader is the real one; a plain
// instance serves a reader that is shown without any chrome. Readers keep it through a
// QPointer, so a chrome that goes first is simply no longer told anything.
class ReaderChrome : public QObject {
    Q_OBJECT

public:
    using RegionCallback = std::function<void(ReaderPointerRegion)>;

    explicit ReaderChrome(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    const QString &title() const { return m_title; }
    void setTitle(const QString &title)
    {
        if (title == m_title)
            return;
        m_title = title;
        emit titleChanged(m_title);
    }

    bool pageIsDark() const { return m_pageIsDark; }
    void setPageIsDark(bool dark)
    {
        if (dark == m_pageIsDark)
            return;
        m_pageIsDark = dark;
        emit pageIsDarkChanged(dark);
    }

    ReaderPointerRegion lastRegion() const { return m_lastRegion; }

    // Installing a callback calls it at once with the last region; afterwards it hears every
    // change. An empty callback stops the reports.
    void setOnRegion(RegionCallback callback)
    {
        m_onRegion = std::move(callback);
        if (m_onRegion) {
            const RegionCallback call = m_onRegion; // the callback may replace itself
            call(m_lastRegion);
        }
    }
    bool hasRegionCallback() const { return bool(m_onRegion); }

signals:
    void titleChanged(const QString &title);
    void pageIsDarkChanged(bool dark);

protected:
    // Records a newly classified region and reports it when it changed.
    void reportRegion(ReaderPointerRegion region)
    {
        if (region == m_lastRegion)
            return;
        m_lastRegion = region;
        if (m_onRegion) {
            const RegionCallback call = m_onRegion;
            call(region);
        }
    }

private:
    QString m_title;
    bool m_pageIsDark = false;
    ReaderPointerRegion m_lastRegion = ReaderPointerRegion::inside;
    RegionCallback m_onRegion;
};

} // namespace tobrin
