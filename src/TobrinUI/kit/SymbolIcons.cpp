#include "kit/SymbolIcons.h"

#include "kit/CatalogTheme.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <memory>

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

// Lists, menus and toolbars ask for a symbol on every paint and size hint, so a symbol is drawn
// only at the sizes actually asked for, once each, and every icon of one name and colour shares
// those drawings. Icons live on the GUI thread only, as pixmaps do.
class SymbolDrawing {
public:
    SymbolDrawing(const QString &path, const QColor &color)
        : m_renderer(path)
        , m_color(color)
    {
    }

    bool isValid() const { return m_renderer.isValid(); }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode)
    {
        if (size.isEmpty() || !m_renderer.isValid())
            return {};
        const quint64 key =
            (quint64(quint32(size.width())) << 34) | (quint64(quint32(size.height())) << 2) | quint64(mode);
        if (const auto found = m_pixmaps.constFind(key); found != m_pixmaps.cend())
            return *found;
        QPixmap drawn = mode == QIcon::Normal ? draw(size) : generated(pixmap(size, QIcon::Normal), mode);
        m_pixmaps.insert(key, drawn);
        return drawn;
    }

private:
    QPixmap draw(const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        m_renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        if (m_color.isValid()) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), m_color);
        }
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }

    // Disabled, active and selected drawings come from the style, as for any other icon.
    static QPixmap generated(const QPixmap &normal, QIcon::Mode mode)
    {
        QStyle *style = QApplication::style();
        if (!style || normal.isNull())
            return normal;
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        const QPixmap styled = style->generatedIconPixmap(mode, normal, &option);
        return styled.isNull() ? normal : styled;
    }

    QSvgRenderer m_renderer;
    QColor m_color;
    QHash<quint64, QPixmap> m_pixmaps;
};

class SymbolIconEngine final : public QIconEngine {
public:
    explicit SymbolIconEngine(std::shared_ptr<SymbolDrawing> drawing)
        : m_drawing(std::move(drawing))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? std::max(painter->device()->devicePixelRatioF(), 1.0) : 1.0;
        QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override { return m_drawing->pixmap(size, mode); }

    // QIcon asks for the size in device pixels already.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    // The sizes a window icon is offered at, as a platform asks for them.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : {16, 20, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }

    bool isNull() override { return !m_drawing->isValid(); }
    QString key() const override { return QStringLiteral("tobrin-symbol"); }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_drawing); }

private:
    std::shared_ptr<SymbolDrawing> m_drawing;
};

QIcon iconFor(const QString &path, const QColor &color)
{
    static QHash<QString, QIcon> icons;
    const QString key = path + QLatin1Char('|') + (color.isValid() ? color.name(QColor::HexArgb) : QString());
    if (const auto found = icons.constFind(key); found != icons.cend())
        return *found;
    auto drawing = std::make_shared<SymbolDrawing>(path, color);
    const QIcon icon = drawing->isValid() ? QIcon(new SymbolIconEngine(std::move(drawing))) : QIcon();
    icons.insert(key, icon);
    return icon;
}

// The object that keeps the symbol of `target` (a button, label or action) following a palette;
// it goes with its target.
QObject *symbolKeeper(QObject *target)
{
    static const QString name = QStringLiteral("tobrinSymbolKeeper");
    if (auto *found = target->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return found;
    auto *keeper = new QObject(target);
    keeper->setObjectName(name);
    return keeper;
}

} // namespace

SymbolIcons::Colour SymbolIcons::role(QPalette::ColorRole role)
{
    return [role](const QPalette &palette) { return palette.color(QPalette::Active, role); };
}

void SymbolIcons::show(QAbstractButton *button, const QString &name, Colour colour)
{
    CatalogTheme::followPalette(button, symbolKeeper(button), [button, name, colour = std::move(colour)] {
        button->setIcon(name.isEmpty() ? QIcon() : icon(name, colour(button->palette())));
    });
}

void SymbolIcons::show(QLabel *label, const QString &name, int side, Colour colour)
{
    CatalogTheme::followPalette(label, symbolKeeper(label), [label, name, side, colour = std::move(colour)] {
        label->setPixmap(
            name.isEmpty()
                ? QPixmap()
                : icon(name, colour(label->palette())).pixmap(QSize(side, side), label->devicePixelRatioF()));
    });
}

void SymbolIcons::show(QAction *action, QWidget *shownOn, const QString &name, Colour colour)
{
    CatalogTheme::followPalette(shownOn, symbolKeeper(action), [action, shownOn, name, colour = std::move(colour)] {
        action->setIcon(name.isEmpty() ? QIcon() : icon(name, colour(shownOn->palette())));
    });
}

QIcon SymbolIcons::icon(const QString &name, const QColor &color)
{
    const QString bundled = isBundled(name) ? name : fallbackName();
    // A symbol given no colour is drawn in a grey that stands out at least 3:1 from light and
    // dark windows, buttons and bars alike; the drawings' own dark grey vanishes on dark ones.
    const QColor neutral(0x85, 0x85, 0x85);
    return iconFor(symbolFolder() + QLatin1Char('/') + bundled + suffix(), color.isValid() ? color : neutral);
}

bool SymbolIcons::isBundled(const QString &name)
{
    return !name.isEmpty() && bundledNames().contains(name);
}

QStringList SymbolIcons::bundledNames()
{
    // The resources are compiled in, so the list never changes while the program runs.
    static const QStringList names = [] {
        QStringList found;
        const QStringList files = QDir(symbolFolder()).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
        for (const QString &file : files)
            found.append(file.chopped(suffix().size()));
        return found;
    }();
    return names;
}

QIcon SymbolIcons::applicationIcon()
{
    return iconFor(QStringLiteral(":/tobrin/icons/com.morvex.tobrin.svg"), QColor());
}

} // namespace tobrin
