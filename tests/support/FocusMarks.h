#pragma once

// Whether the keyboard focus can be seen: Tab goes through the controls under a root widget one
// by one, and each is drawn once while it has the focus and once after it lost it to the next;
// the two drawings must differ by 3:1 or more in enough pixels to make a visible mark (at least
// a line along half the control's edge, or the edge of the current item of a list).

#include "support/TextContrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

namespace tobrin::test {

// Pixels where `focused` and `unfocused` (drawings of one widget, laid over `behind`) stand out
// from each other by 3:1 or more.
inline int markedPixels(const QImage &focused, const QImage &unfocused, const QColor &behind)
{
    if (focused.size() != unfocused.size())
        return 0;
    const auto over = [&behind](QRgb pixel) {
        const double a = qAlpha(pixel) / 255.0;
        return QColor::fromRgbF(float(qRed(pixel) / 255.0 * a + behind.redF() * (1 - a)),
                                float(qGreen(pixel) / 255.0 * a + behind.greenF() * (1 - a)),
                                float(qBlue(pixel) / 255.0 * a + behind.blueF() * (1 - a)));
    };
    const QImage a = focused.convertToFormat(QImage::Format_ARGB32);
    const QImage b = unfocused.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (lineA[x] != lineB[x] && contrastRatio(over(lineA[x]), over(lineB[x])) >= 3.0)
                ++count;
        }
    }
    return count;
}

// How many marked pixels make a visible mark on `widget`: a line along half its edge, or along
// half the edge of its current item when it is a list, whose items show the focus.
inline int neededMark(const QWidget *widget)
{
    QRect area = widget->rect();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget); view && view->currentIndex().isValid())
        area = view->visualRect(view->currentIndex()) & view->viewport()->rect();
    return area.width() + area.height();
}

struct FocusWalk {
    std::vector<std::string> stops;    // every control the focus went to, in order
    std::vector<std::string> unmarked; // those whose focus did not show, or that kept it
};

// Starts from `start` (given the focus) and presses Tab until the focus leaves `root` or comes
// back to a control it had been on.
inline FocusWalk walkFocus(QWidget &root, QWidget &start, int limit = 200)
{
    FocusWalk walk;
    QWidget *window = root.window();
    start.setFocus(Qt::OtherFocusReason);
    QWidget *previous = nullptr;
    QImage previousFocused;
    std::set<QWidget *> seen{&start};
    const auto describe = [](const QWidget *widget) {
        return widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString() + " \"" +
            widget->accessibleName().left(30).toStdString() + "\"";
    };
    for (int step = 0; step < limit; ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget *focus = QApplication::focusWidget();
        if (previous && focus == previous) {
            walk.unmarked.push_back("Tab does not leave " + describe(previous));
            break;
        }
        if (previous) {
            QImage unfocused = previous->grab().toImage();
            if (unfocused.size() != previousFocused.size()) {
                // A part of the screen that came late changed the layout between the two
                // drawings (a scroll bar came, say): both are drawn again in the new one.
                previous->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                previousFocused = previous->grab().toImage();
                if (focus)
                    focus->setFocus(Qt::TabFocusReason);
                else
                    previous->clearFocus();
                QApplication::processEvents();
                unfocused = previous->grab().toImage();
            }
            const QImage shown = window->grab().toImage();
            const QRect area = shownArea(previous);
            const QColor behind = area.isValid() ? backgroundAround(shown, area) : previous->palette().window().color();
            const int marked = markedPixels(previousFocused, unfocused, behind);
            if (marked < neededMark(previous))
                walk.unmarked.push_back(describe(previous) + ": " + std::to_string(marked) + " of " +
                                        std::to_string(neededMark(previous)) + " pixels");
        }
        if (!focus || !(focus == &root || root.isAncestorOf(focus)) || seen.count(focus))
            break;
        seen.insert(focus);
        walk.stops.push_back(describe(focus));
        previous = focus;
        previousFocused = focus->grab().toImage();
    }
    return walk;
}

} // namespace tobrin::test
