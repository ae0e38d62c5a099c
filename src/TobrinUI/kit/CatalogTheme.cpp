#include "kit/CatalogTheme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

constexpr const char *kPaintsCatalogBackground = "tobrinPaintsCatalogBackground";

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
    PaletteFollower(QWidget *widget, QObject *owner, std::function<void()> apply, bool replaceable)
        : QObject(owner)
        , m_widget(widget)
        , m_apply(std::move(apply))
        , m_replaceable(replaceable)
    {
        widget->installEventFilter(this);
        run();
    }

    // The follower that `owner` keeps on `widget`, if any.
    static PaletteFollower *of(QObject *owner, const QWidget *widget)
    {
        for (QObject *child : owner->children()) {
            auto *follower = dynamic_cast<PaletteFollower *>(child);
            if (follower && follower->m_replaceable && follower->m_widget == widget)
                return follower;
        }
        return nullptr;
    }

    void replace(std::function<void()> apply)
    {
        m_apply = std::move(apply);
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

    const QWidget *m_widget;
    std::function<void()> m_apply;
    bool m_replaceable;
    bool m_running = false;
};

// Paints the catalogue background of a widget's palette under whatever the widget paints, at
// paint time: the colour comes from the palette the widget has then (the application's), never
// from one kept on the widget, so it cannot lag behind the appearance.
class BackgroundPainter : public QObject {
public:
    explicit BackgroundPainter(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->setAutoFillBackground(false);
        widget->setProperty(kPaintsCatalogBackground, true);
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            QPainter painter(m_widget);
            painter.fillRect(static_cast<QPaintEvent *>(event)->rect(), CatalogTheme::background(m_widget->palette()));
        }
        return false;
    }

private:
    QWidget *m_widget;
};

// Relative luminance of an opaque sRGB colour.
double luminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// `colour` moved step by step towards `towards` until it stands out `ratio` from every colour
// of `from` (or it has arrived).
QColor standingOut(QColor colour, const QColor &towards, std::initializer_list<QColor> from, double ratio)
{
    for (int step = 0; step < 20; ++step) {
        if (std::all_of(from.begin(), from.end(),
                        [&](const QColor &other) { return CatalogTheme::contrast(colour, other) >= ratio; }))
            break;
        colour = CatalogTheme::mixed(colour, towards, 0.15);
    }
    return colour;
}

void setOwnColor(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    if (widget->palette().color(role) == color && widget->palette().isBrushSet(QPalette::Active, role))
        return;
    // Only the roles tinted here are the widget's own: a copy of its whole palette would also
    // keep what it inherits, and the appearance would no longer reach it.
    constexpr const char *kTinted = "tobrinTintedRoles";
    QPalette own = widget->palette();
    own.setResolveMask(widget->property(kTinted).toULongLong());
    own.setColor(role, color);
    widget->setProperty(kTinted, qulonglong(own.resolveMask()));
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
    new PaletteFollower(widget, widget, std::move(apply), false);
}

void followPalette(QWidget *widget, QObject *owner, std::function<void()> apply)
{
    if (PaletteFollower *follower = PaletteFollower::of(owner, widget))
        follower->replace(std::move(apply));
    else
        new PaletteFollower(widget, owner, std::move(apply), true);
}

void paintBackground(QWidget *widget)
{
    new BackgroundPainter(widget);
    // A scroll area shows its content through its viewport, which paints over it.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        new BackgroundPainter(area->viewport());
}

void showRowsOnBackground(QWidget *view, QWidget *viewport)
{
    // Nothing of their own behind the rows: the background painted around them shows through.
    view->setAutoFillBackground(false);
    viewport->setAutoFillBackground(false);
}

void showThrough(QAbstractScrollArea *area)
{
    area->viewport()->setAutoFillBackground(false);
    if (auto *scroll = qobject_cast<QScrollArea *>(area); scroll && scroll->widget())
        scroll->widget()->setAutoFillBackground(false);
}

bool isOnCatalogBackground(const QWidget *widget)
{
    for (const QWidget *around = widget; around; around = around->parentWidget()) {
        if (around->property(kPaintsCatalogBackground).toBool())
            return true;
        if (around->autoFillBackground() || around->isWindow())
            return false;
    }
    return false;
}

void markWhenChecked(QAbstractButton *button)
{
    const auto paint = [button] {
        button->setPalette(QPalette()); // the surroundings' colours again
        if (!button->isChecked())
            return;
        QPalette palette = button->palette();
        palette.setResolveMask(0); // its own are the two roles below, the rest is inherited
        palette.setColor(QPalette::Button, checkedFace(palette));
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
        button->setPalette(palette);
    };
    followPalette(button, paint);
    QObject::connect(button, &QAbstractButton::toggled, button, paint);
}

QColor checkedFace(const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    const QColor away = luminance(text) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    return standingOut(palette.color(QPalette::Active, QPalette::Highlight), away, {text}, 4.5);
}

QColor primaryText(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryText(const QPalette &palette)
{
    QColor text = palette.color(QPalette::Active, QPalette::PlaceholderText);
    // A see-through placeholder colour (the platform's) made solid over the window colour.
    if (text.alpha() < 255)
        text = mixed(palette.color(QPalette::Active, QPalette::Window), text, text.alphaF());
    // The platform's is often fainter than text may be: moved towards the text colour until it
    // reads 4.5:1 on the window, the base and the catalogue background.
    return standingOut(text, palette.color(QPalette::Active, QPalette::WindowText),
                       {palette.color(QPalette::Active, QPalette::Window),
                        palette.color(QPalette::Active, QPalette::Base), background(palette)},
                       4.5);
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
    // Worked out from the colours around it: its own tinted role would otherwise feed itself
    // (the window text tinted from the window text) and never follow the appearance again.
    followPalette(widget, [widget, role, colour] {
        const QWidget *around = widget->isWindow() ? nullptr : widget->parentWidget();
        setOwnColor(widget, role, colour(around ? around->palette() : QApplication::palette(widget)));
    });
}

QColor destructive(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0xb0, 0xab) : QColor(0xc0, 0x26, 0x1b);
}

QColor success(const QPalette &palette)
{
    // On a light palette deeper than the badge green of old (0.14, 0.5, 0.26), whose small
    // label read 3.8:1 on the book page's tinted wash.
    return isDark(palette) ? QColor::fromRgbF(0.42f, 0.74f, 0.5f) : QColor::fromRgbF(0.1f, 0.4f, 0.2f);
}

QColor focusRing(const QPalette &palette)
{
    // Lighter than the accent text on a dark palette, so that it also stands out from a checked
    // segment's face there; on a light one the light line inside it does that.
    const bool dark = isDark(palette);
    const QColor start = dark ? mixed(accent(), Qt::white, 0.45) : mixed(accent(), Qt::black, 0.25);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    if (dark)
        return standingOut(start, Qt::white, {window, base, button, background(palette), checkedFace(palette)}, 3.0);
    return standingOut(start, Qt::black, {window, base, button, background(palette)}, 3.0);
}

void paintFocusRing(QPainter &painter, const QRectF &area, qreal radius, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRing(palette), 2));
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(QPen(palette.color(QPalette::Active, QPalette::Base), 1));
    const qreal inner = std::max<qreal>(0, radius - 2);
    painter.drawRoundedRect(area.adjusted(2.5, 2.5, -2.5, -2.5), inner, inner);
    painter.restore();
}

bool showsFocus(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

bool showsFocus(const QStyleOptionViewItem &option)
{
    return option.state.testFlag(QStyle::State_HasFocus) &&
        (!option.widget || option.widget->window()->testAttribute(Qt::WA_KeyboardFocusChange));
}

double contrast(const QColor &first, const QColor &second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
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
