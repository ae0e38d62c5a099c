/*
 * Computes the catalogue's colours and fonts afresh on each call and keeps no state. The serif
 * fonts scale from the application's font, while the monospaced ones have fixed point sizes.
 * Colours that depend on the palette choose their variant through isDark(), so they switch
 * together.
 */
#include "shell/CatalogTheme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace tobrin {

namespace {

QFont serif(qreal scale, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setStyleHint(QFont::Serif);
    font.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    // A font sized in pixels reports a point size of -1, which would scale to a negative size; 10
    // points stands in, so display() gives 26.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * scale);
    // The weight goes on after the family and size so that a family without that face
    // still gets a synthesised one.
    font.setWeight(weight);
    return font;
}

QFont monospaced(qreal points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

namespace CatalogTheme {

QColor accent()
{
    return QColor::fromRgbF(0.72f, 0.42f, 0.16f);
}

QColor gold()
{
    return QColor::fromRgbF(0.78f, 0.62f, 0.22f);
}

QFont display()
{
    return serif(2.6, QFont::DemiBold);
}

QFont displayTitle()
{
    return serif(1.7, QFont::Medium);
}

QFont mono()
{
    return monospaced(11);
}

QFont monoSmall()
{
    return monospaced(10);
}

bool isDark(const QPalette &palette)
{
    // Lightness runs from 0 to 255, and exactly 128 counts as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor background(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x00, 0x00, 0x00) : QColor(0xf5, 0xf3, 0xef);
}

QColor surface(const QPalette &palette)
{
    return isDark(palette) ? QColor::fromRgbF(0.13f, 0.125f, 0.115f) : QColor(Qt::white);
}

QColor groupHairline(const QPalette &palette)
{
    QColor line = isDark(palette) ? QColor(Qt::white) : QColor(Qt::black);
    line.setAlphaF(isDark(palette) ? 0.12f : 0.08f);
    return line;
}

QColor mixed(const QColor &from, const QColor &to, qreal t)
{
    // For example, a channel going from 0.2 to 0.6 with t at 0.25 gives 0.3. The value of t is not
    // clamped, and the alpha of both colours is dropped.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

} // namespace CatalogTheme

QColor catalogBackground(const QPalette &palette)
{
    return CatalogTheme::background(palette);
}

bool isDarkPalette(const QPalette &palette)
{
    return CatalogTheme::isDark(palette);
}

} // namespace tobrin
