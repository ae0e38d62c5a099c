/*
 * Checks that the catalogue's style changes how a scroll bar looks without changing how it
 * measures. A helper sets up a vertical bar, fills a style option with the same state and grabs a
 * picture of the result. The test asks both this style and a plain Fusion one for each part's
 * rectangle using that one option, then samples the picture to see that the handle contrasts with
 * its groove.
 */
#include "kit/CatalogStyle.h"

#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A scroll bar half way down a long range, drawn by `style`.
struct DrawnBar {
    QScrollBar bar{Qt::Vertical};
    QStyleOptionSlider option;
    QImage image;

    explicit DrawnBar(QStyle &style)
    {
        // A widget does not own the style set on it, so the style must outlive the bar. The test
        // declares the style first for that reason.
        bar.setStyle(&style);
        bar.setRange(0, 1000);
        bar.setPageStep(100);
        bar.setValue(500);
        bar.resize(style.pixelMetric(QStyle::PM_ScrollBarExtent), 400);
        // Fills in by hand the state that subControlRect() reads, which must match the bar's own
        // or the rectangles would not fit the grabbed picture.
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.pageStep = bar.pageStep();
        option.singleStep = bar.singleStep();
        option.sliderPosition = bar.value();
        option.sliderValue = bar.value();
        option.subControls = QStyle::SC_All;
        // RGB32 has no alpha, so the pixels sampled later are plain opaque colours.
        image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The style is a parameter so that the same option can be measured by either style, leaving
    // the style as the only difference.
    QRect rectOf(QStyle &style, QStyle::SubControl part)
    {
        return style.subControlRect(QStyle::CC_ScrollBar, &option, part, &bar);
    }
};

TEST(CatalogStyle, ScrollBarsKeepFusionsPartsAndDrawTheirHandle)
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    tobrin::CatalogStyle style;
    DrawnBar drawn(style);

    // Sizes and hit areas are Fusion's: only the drawing differs.
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarExtent), fusion->pixelMetric(QStyle::PM_ScrollBarExtent));
    for (const QStyle::SubControl part : {QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine,
                                          QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarGroove}) {
        SCOPED_TRACE(int(part));
        EXPECT_EQ(drawn.rectOf(style, part), drawn.rectOf(*fusion, part));
    }

    // The handle stands out from the groove it moves in.
    const QRect slider = drawn.rectOf(style, QStyle::SC_ScrollBarSlider);
    const QRect groove = drawn.rectOf(style, QStyle::SC_ScrollBarGroove);
    // An empty rectangle has no meaningful centre, so the sampling below would prove nothing.
    ASSERT_FALSE(slider.isEmpty());
    const QPoint onHandle = slider.center();
    // Same x as the handle's sample, 10 px below the groove's top. With the value at 500 of 1000
    // the handle is near the middle, well clear of this point.
    const QPoint onGroove(slider.center().x(), groove.top() + 10);
    ASSERT_FALSE(slider.contains(onGroove));
    // The handle must be darker than the groove by more than 40 of qGray's 255 levels.
    EXPECT_LT(qGray(drawn.image.pixel(onHandle)) + 40, qGray(drawn.image.pixel(onGroove)));
}

} // namespace
