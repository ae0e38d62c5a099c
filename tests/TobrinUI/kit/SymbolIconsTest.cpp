/*
 * Checks the symbol icons by rendering them to images and reading the pixels, so that a name which
 * resolves but draws nothing still fails. The tests share one helper that draws a name at a fixed
 * size and format, which is what lets whole images be compared for equality. The fallback symbol
 * serves as the reference picture: names the windows use must differ from it, and unknown names
 * must match it exactly. The last test works on live widgets instead, changing their window's
 * palette and reading back what they show.
 */
#include "kit/SymbolIcons.h"

#include "kit/ApplicationAppearance.h"
#include "kit/CatalogTheme.h"
#include "model/CatalogLinkVisual.h"
#include "model/CatalogPresence.h"
#include "model/CatalogSection.h"
#include "model/VellacorIcon.h"
#include "store/DisplayPreferenceTypes.h"

#include <QImage>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// With no colour given, an invalid QColor is passed on, so no tint is asked for. The conversion to
// ARGB32 gives each result the same pixel format before images are compared.
QImage drawn(const QString &name, const QColor &color = QColor())
{
    return tobrin::SymbolIcons::icon(name, color).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts a pixel of even the faintest alpha, so zero means a wholly transparent picture; a null
// image also gives zero, as its height is 0.
int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

// Every symbol name a window shows: sidebar sections, the connection states, the presence and
// view switches, and whatever the server's icons map to.
QStringList namesTheWindowsShow()
{
    QStringList names;
    for (const auto &[section, raw] : tobrin::RawValueCases<tobrin::CatalogSection>::cases)
        names.append(tobrin::systemImage(section));
    // These values are listed by hand, unlike the enums walked through RawValueCases, so a new
    // link visual is covered only once it is added here.
    for (const auto visual :
         {tobrin::CatalogLinkVisual::online, tobrin::CatalogLinkVisual::offline, tobrin::CatalogLinkVisual::manual})
        names.append(tobrin::systemImage(visual));
    for (const auto &[presence, raw] : tobrin::RawValueCases<tobrin::CatalogPresence>::cases)
        names.append(tobrin::systemImage(presence));
    for (const auto &[mode, raw] : tobrin::RawValueCases<tobrin::CatalogViewMode>::cases)
        names.append(tobrin::systemImage(mode));
    names += tobrin::VellacorIcon::symbolNames();
    names.removeDuplicates();
    return names;
}

} // namespace

TEST(SymbolIcons, EveryNameTheWindowsShowHasABundledSymbol)
{
    const QStringList names = namesTheWindowsShow();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(names.isEmpty());
    const QImage fallback = drawn(tobrin::SymbolIcons::fallbackName());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(tobrin::SymbolIcons::isBundled(name));
        const QImage image = drawn(name);
        EXPECT_GT(opaquePixels(image), 0);
        // A bundled name must also have a picture of its own: one that draws the same as the
        // fallback fails here.
        EXPECT_NE(image, fallback);
    }
}

TEST(SymbolIcons, EveryBundledSymbolDraws)
{
    const QStringList bundled = tobrin::SymbolIcons::bundledNames();
    EXPECT_TRUE(bundled.contains(tobrin::SymbolIcons::fallbackName()));
    for (const QString &name : bundled) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_GT(opaquePixels(drawn(name)), 0);
    }
    EXPECT_FALSE(tobrin::SymbolIcons::applicationIcon().pixmap(64, 64).isNull());
}

TEST(SymbolIcons, AnyOtherNameGetsTheFallback)
{
    const QImage fallback = drawn(tobrin::SymbolIcons::fallbackName());
    // Two blank images would compare equal, so the fallback has to draw something before the
    // matches below mean anything.
    ASSERT_GT(opaquePixels(fallback), 0);
    // Names a server may send with the "SYSTEM" icon type, or that look like resource paths.
    const QString names[] = {u"no.such.symbol"_s, u""_s,        u"BOOK"_s, u"../icons/com.morvex.tobrin"_s,
                             u"symbols/book"_s,   u"book.svg"_s};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(tobrin::SymbolIcons::isBundled(name));
        EXPECT_EQ(drawn(name), fallback);
    }
}

TEST(SymbolIcons, ATintColoursEveryShape)
{
    const QColor tint(200, 30, 40);
    const QImage image = drawn(u"books.vertical"_s, tint);
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Partly transparent edge pixels are skipped, since their colour can be rounded when
            // alpha is blended in; only full alpha has to carry the exact tint.
            if (qAlpha(pixel) == 255) {
                EXPECT_EQ(QColor(pixel).rgb(), tint.rgb());
                ++tinted;
            }
        }
    }
    // Proves that the comparison above ran at least once.
    EXPECT_GT(tinted, 0);
}

namespace {

// The colour of the most opaque pixel of a symbol drawn in one colour.
QColor inkOf(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QRgb ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Strictly greater, so the first of equally opaque pixels is kept. Starting from alpha
            // 0, a wholly transparent picture yields black.
            if (qAlpha(image.pixel(x, y)) > qAlpha(ink))
                ink = image.pixel(x, y);
        }
    }
    // Leaves the alpha out: a pixel of alpha 180 becomes an opaque colour, whose rgb() can equal
    // that of an opaque theme colour.
    return QColor(qRed(ink), qGreen(ink), qBlue(ink));
}

} // namespace

TEST(SymbolIcons, AShownSymbolIsDrawnAgainInTheColoursOfEveryNewPalette)
{
    QWidget window;
    auto *button = new QToolButton(&window);
    auto *label = new QLabel(&window);
    tobrin::SymbolIcons::show(button, u"heart"_s);
    // The colour is handed over as a function of the palette, not as a value, so it can be worked
    // out again for each new palette.
    tobrin::SymbolIcons::show(label, u"lock"_s, 16, &tobrin::CatalogTheme::secondaryText);
    // A later look of the same button replaces the first one, palette changes included.
    tobrin::SymbolIcons::show(button, u"heart.fill"_s, &tobrin::CatalogTheme::destructive);

    for (const QPalette &palette :
         {tobrin::ApplicationAppearance::darkPalette(), tobrin::ApplicationAppearance::lightPalette(),
          tobrin::ApplicationAppearance::darkPalette()}) {
        // Set on the window alone; the button and label inherit it as children. No events are
        // processed before the checks, so the redraw has to happen within this call.
        window.setPalette(palette);
        EXPECT_EQ(inkOf(button->icon().pixmap(24, 24).toImage()).rgb(),
                  tobrin::CatalogTheme::destructive(palette).rgb());
        // The ink check alone would accept the earlier "heart" in the right colour; comparing
        // whole images also pins the shape.
        EXPECT_EQ(button->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32),
                  drawn(u"heart.fill"_s, tobrin::CatalogTheme::destructive(palette)));
        EXPECT_EQ(inkOf(label->pixmap().toImage()).rgb(), tobrin::CatalogTheme::secondaryText(palette).rgb());
    }
    tobrin::SymbolIcons::show(button, QString());
    EXPECT_TRUE(button->icon().isNull()) << "an empty name takes the symbol away";
}
