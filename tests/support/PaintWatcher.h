/*
 * Observes a widget's paints through an event filter, which runs before the widget handles the
 * event.
 */
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace tobrin::test {

// Calls `onPaint` as each paint of a widget begins.
class PaintWatcher : public QObject {
public:
    PaintWatcher(QWidget *widget, std::function<void()> onPaint)
        : m_onPaint(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_onPaint();
        // The base filter returns false, so the paint still reaches the widget after the callback.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onPaint;
};

} // namespace tobrin::test
