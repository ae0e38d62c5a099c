/*
 * Turns bundled SVG files into icons, drawing each at several sizes and optionally in a single
 * colour. The resource folder's listing decides which names exist, and icon() uses the fallback
 * name for the rest.
 */
#include "shell/SymbolIcons.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tobrin {

namespace {

QString symbolFolder()
{
    return QStringLiteral(":/tobrin/symbols");
}

QString suffix()
{
    return QStringLiteral(".svg");
}

// The icon drawn from an SVG at the sizes the windows use. QIcon scales the nearest for others.
QIcon render(const QString &path, const QColor &color)
{
    QSvgRenderer renderer(path);
    QIcon icon;
    // An SVG that cannot be loaded gives a null icon instead of a set of blank pixmaps.
    if (!renderer.isValid())
        return icon;
    for (const int size : {16, 20, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        if (color.isValid()) {
            // SourceIn keeps the drawing's transparency and replaces its colours, so the symbol
            // becomes a silhouette in the given colour. An invalid colour skips this and keeps the
            // SVG's own colours.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), color);
        }
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

QIcon SymbolIcons::icon(const QString &name, const QColor &color)
{
    const QString bundled = isBundled(name) ? name : fallbackName();
    return render(symbolFolder() + QLatin1Char('/') + bundled + suffix(), color);
}

bool SymbolIcons::isBundled(const QString &name)
{
    return !name.isEmpty() && bundledNames().contains(name);
}

QStringList SymbolIcons::bundledNames()
{
    QStringList names;
    const QStringList files = QDir(symbolFolder()).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names.append(file.chopped(suffix().size()));
    return names;
}

QIcon SymbolIcons::applicationIcon()
{
    return render(QStringLiteral(":/tobrin/icons/com.morvex.tobrin.svg"), QColor());
}

} // namespace tobrin
