// The colours the theme works out from a palette stand out as far as they must, on the palettes
// of both appearances and on platform palettes that are fainter than ours, as the test support's
// own measure of contrast finds them (not the theme's, which worked them out).

#include "kit/CatalogTheme.h"

#include "kit/ApplicationAppearance.h"
#include "support/TextContrast.h"

#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tobrin {
namespace {

// A platform's palette: Fusion's own light one, whose highlight is light and whose placeholder is
// half see-through text, or a dark one like it.
QPalette platformPalette(bool dark)
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
        palette.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
        palette.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
        palette.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
        palette.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
        palette.setColor(QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
        palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        palette.setColor(QPalette::HighlightedText, QColor(0xef, 0xf0, 0xf1));
        palette.setColor(QPalette::PlaceholderText, QColor(0xef, 0xf0, 0xf1, 128));
    } else {
        palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    }
    return palette;
}

TEST(CatalogTheme, WorkedOutColoursStandOutOnEveryPalette)
{
    const struct {
        std::string what;
        QPalette palette;
    } cases[] = {
        {"light", ApplicationAppearance::lightPalette()},
        {"dark", ApplicationAppearance::darkPalette()},
        {"a light platform's", platformPalette(false)},
        {"a dark platform's", platformPalette(true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QPalette &p = c.palette;
        const QColor window = p.color(QPalette::Window);
        const QColor base = p.color(QPalette::Base);
        const QColor back = CatalogTheme::background(p);

        // A checked segment: its text on its face, body text.
        const QColor face = CatalogTheme::checkedFace(p);
        EXPECT_GE(test::contrastRatio(p.color(QPalette::HighlightedText), face), 4.5);

        // Secondary text, body text on everything it is written on.
        for (const QColor &behind : {window, base, back})
            EXPECT_GE(test::contrastRatio(CatalogTheme::secondaryText(p), behind), 4.5) << behind.name().toStdString();

        // The focus ring against the window, the controls' faces and the background, and, it or
        // the line inside it, against a checked segment's face.
        const QColor ring = CatalogTheme::focusRing(p);
        for (const QColor &behind : {window, base, back, p.color(QPalette::Button)})
            EXPECT_GE(test::contrastRatio(ring, behind), 3.0) << behind.name().toStdString();
        EXPECT_GE(std::max(test::contrastRatio(ring, face), test::contrastRatio(base, face)), 3.0);
    }
}

// A widget that paints the catalogue background shows the appearance of the palette it has when
// it paints, switched either way, and keeps no colour of its own.
TEST(CatalogTheme, APaintedBackgroundFollowsThePaletteItPaintsWith)
{
    QWidget window;
    window.setPalette(ApplicationAppearance::lightPalette());
    auto *screen = new QWidget(&window);
    CatalogTheme::paintBackground(screen);
    window.resize(200, 100);
    screen->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto shown = [&] { return QColor(window.grab().toImage().pixel(100, 50)).name().toStdString(); };
    EXPECT_EQ(shown(), "#f5f3ef");

    QPalette darker = window.palette();
    darker.setColor(QPalette::Window, ApplicationAppearance::darkPalette().color(QPalette::Window));
    window.setPalette(darker);
    EXPECT_EQ(shown(), "#000000");
    window.setPalette(ApplicationAppearance::lightPalette());
    EXPECT_EQ(shown(), "#f5f3ef");
    EXPECT_FALSE(screen->testAttribute(Qt::WA_SetPalette));
}

} // namespace
} // namespace tobrin
