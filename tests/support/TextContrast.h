#pragma once

// Whether the texts of a window can be read: every visible label's and button's text colour, as
// its palette resolves it, against the colour actually painted behind it in a grab of the window.

#include <QAbstractButton>
#include <QColor>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tobrin::test {

// The relative luminance of an opaque colour (sRGB).
inline double relativeLuminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The contrast ratio of two colours, 1 to 21; a see-through `text` is laid over `behind` first.
inline double contrastRatio(QColor text, const QColor &behind)
{
    if (text.alpha() < 255) {
        const double a = text.alphaF();
        text = QColor::fromRgbF(float(text.redF() * a + behind.redF() * (1 - a)),
                                float(text.greenF() * a + behind.greenF() * (1 - a)),
                                float(text.blueF() * a + behind.blueF() * (1 - a)));
    }
    const double l1 = relativeLuminance(text);
    const double l2 = relativeLuminance(behind);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// The colour behind a text in `area` of `image`: the median, channel by channel, of the pixels
// along the area's edge, which the text rarely reaches (inside, a large title's own colour can
// cover more pixels than any one shade of a gradient behind it).
inline QColor backgroundAround(const QImage &image, const QRect &area)
{
    const QRect inside = area & image.rect();
    std::vector<int> reds, greens, blues;
    const auto take = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        reds.push_back(qRed(pixel));
        greens.push_back(qGreen(pixel));
        blues.push_back(qBlue(pixel));
    };
    for (int x = inside.left(); x <= inside.right(); ++x) {
        take(x, inside.top());
        take(x, inside.bottom());
    }
    for (int y = inside.top() + 1; y < inside.bottom(); ++y) {
        take(inside.left(), y);
        take(inside.right(), y);
    }
    if (reds.empty())
        return {};
    const auto median = [](std::vector<int> &values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    return QColor(median(reds), median(greens), median(blues));
}

// The part of `widget` that shows, in the coordinates of its top-level window.
inline QRect shownArea(const QWidget *widget)
{
    return widget->visibleRegion().boundingRect().translated(widget->mapTo(widget->window(), QPoint(0, 0)));
}

// The colour a label's or button's text is drawn in. Push and tool buttons draw their labels
// in the button text colour whatever their foreground role.
inline QColor resolvedTextColor(const QWidget *widget)
{
    const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
    QPalette::ColorRole role = widget->foregroundRole();
    if (qobject_cast<const QPushButton *>(widget) || qobject_cast<const QToolButton *>(widget))
        role = QPalette::ButtonText;
    return widget->palette().color(group, role);
}

inline QString shownText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text().trimmed();
    // A tool button meant to show only its icon shows its text when it has none.
    if (const auto *tool = qobject_cast<const QToolButton *>(widget);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
        return {};
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text().trimmed();
    return {};
}

// Large text (18 points, or 14 points bold) needs 3:1, body text 4.5:1.
inline double requiredContrast(const QWidget *widget)
{
    const QFontInfo info(widget->font());
    const bool large = info.pointSizeF() >= 18 || (info.pointSizeF() >= 14 && info.bold());
    return large ? 3.0 : 4.5;
}

struct UnreadableText {
    std::string what;
    double ratio = 0;
    double required = 0;
};

// Every enabled, visible label and button with text under `root` whose text colour stands out
// from what `grab` (a grab of root's top-level window) shows behind it by less than the
// required ratio. Disabled controls are left out: they are meant to recede.
inline std::vector<UnreadableText> unreadableTexts(const QWidget &root, const QImage &grab)
{
    std::vector<UnreadableText> found;
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    widgets.prepend(const_cast<QWidget *>(&root));
    for (const QWidget *widget : widgets) {
        if (!qobject_cast<const QLabel *>(widget) && !qobject_cast<const QAbstractButton *>(widget))
            continue;
        const QString text = shownText(widget);
        if (text.isEmpty() || !widget->isVisible() || !widget->isEnabled())
            continue;
        const QRect area = shownArea(widget);
        if (area.width() < 4 || area.height() < 4)
            continue;
        // A button's edge is its frame: its face starts a few pixels in.
        const bool framed = qobject_cast<const QPushButton *>(widget) || qobject_cast<const QToolButton *>(widget);
        const QColor behind = backgroundAround(grab, framed ? area.adjusted(3, 3, -3, -3) : area);
        const QColor ink = resolvedTextColor(widget);
        const double ratio = contrastRatio(ink, behind);
        const double required = requiredContrast(widget);
        if (ratio < required) {
            found.push_back({widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString() +
                                 " \"" + text.left(40).toStdString() + "\" " + ink.name().toStdString() + " on " +
                                 behind.name().toStdString(),
                             ratio, required});
        }
    }
    return found;
}

} // namespace tobrin::test
