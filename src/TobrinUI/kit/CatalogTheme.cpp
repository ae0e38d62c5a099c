#include "kit/CatalogTheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace tobrin {

namespace {

QFont serif(qreal scale, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setStyleHint(QFont::Serif);
    font.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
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

// Runs a widget's palette-derived colouring again whenever its palette or its window changes.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
        run();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            run();
        return false;
    }

private:
    // Applying sets a palette, which sends another palette change.
    void run()
    {
        if (m_running)
            return;
        m_running = true;
        m_apply();
        m_running = false;
    }

    std::function<void()> m_apply;
    bool m_running = false;
};

void setOwnColor(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    if (widget->palette().color(role) == color && widget->palette().isBrushSet(QPalette::Active, role))
        return;
    QPalette own = widget->palette();
    own.setColor(role, color);
    widget->setPalette(own);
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

bool isDark(const QWidget *widget)
{
    return isDark(widget->window()->palette());
}

void followPalette(QWidget *widget, std::function<void()> apply)
{
    new PaletteFollower(widget, std::move(apply));
}

void keepBackground(QWidget *widget)
{
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
    followPalette(widget, [widget] {
        setOwnColor(widget, QPalette::Window, isDark(widget) ? QColor(0x00, 0x00, 0x00) : QColor(0xf5, 0xf3, 0xef));
    });
}

void showRowsOnBackground(QWidget *view, QWidget *viewport)
{
    view->setBackgroundRole(QPalette::Window);
    view->setAutoFillBackground(true);
    viewport->setBackgroundRole(QPalette::Window);
    viewport->setAutoFillBackground(true);
}

void markWhenChecked(QAbstractButton *button)
{
    const auto paint = [button] {
        button->setPalette(QPalette()); // the surroundings' colours again
        if (!button->isChecked())
            return;
        QPalette palette = button->palette();
        palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
        button->setPalette(palette);
    };
    followPalette(button, paint);
    QObject::connect(button, &QAbstractButton::toggled, button, paint);
}

QColor primaryText(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryText(const QPalette &palette)
{
    QColor text = palette.color(QPalette::PlaceholderText);
    if (text.alpha() == 255)
        return text;
    // A see-through placeholder colour (the platform's) made solid over the window colour.
    return mixed(palette.color(QPalette::Window), text, text.alphaF());
}

QColor accentText(const QPalette &palette)
{
    return isDark(palette) ? mixed(accent(), Qt::white, 0.2) : mixed(accent(), Qt::black, 0.25);
}

QColor goldText(const QPalette &palette)
{
    return isDark(palette) ? gold() : mixed(gold(), Qt::black, 0.45);
}

void tintText(QWidget *widget, QPalette::ColorRole role, QColor (*colour)(const QPalette &))
{
    followPalette(widget, [widget, role, colour] { setOwnColor(widget, role, colour(widget->palette())); });
}

QColor destructive(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0xb0, 0xab) : QColor(0xc0, 0x26, 0x1b);
}

QColor positive(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d);
}

QColor caution(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x34, 0x00);
}

QColor mixed(const QColor &from, const QColor &to, qreal t)
{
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
