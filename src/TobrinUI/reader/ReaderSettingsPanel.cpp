/*
 * Builds the popup's controls and keeps them in step with a ReaderSettings object. A click calls a
 * setter there; the setter's change signal comes back to the matching sync method, which sets the
 * control from the stored value, so changes made elsewhere take the same path. The sync methods
 * set checked states by code, which does not raise the clicked signals, so there is no loop. The
 * settings are held by a QPointer and tested before each use, because they may be destroyed while
 * the panel lives.
 */
#include "ReaderSettingsPanel.h"

#include "ReaderSettings.h"

#include "kit/CatalogTheme.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tobrin {

namespace {

// This order is both the order on screen and the index into m_themes. That array has four slots,
// so a fifth theme here needs a larger array there, or at() throws.
constexpr std::array allThemes{ReaderTheme::automatic, ReaderTheme::paper, ReaderTheme::sepia, ReaderTheme::black};
constexpr int swatchSize = 40;

// Starts from the base font so that its other attributes carry over. The style hint guides font
// matching where the family name alone finds nothing.
QFont serifFont(const QFont &base, double pointSize)
{
    QFont font = base;
    font.setStyleHint(QFont::Serif);
    font.setFamilies({QStringLiteral("serif")});
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Medium);
    return font;
}

// The theme's swatch: its page colour in a circle with "Aa" in its ink, ringed in the accent
// colour when selected and faintly otherwise. Automatic is always the light-to-dark gradient.
QIcon swatchIcon(ReaderTheme theme, bool selected, const QFont &font, const QColor &primary, double scale)
{
    // The pixmap is sized in device pixels, 80 by 80 at a scale of 2. Setting the ratio before the
    // painter is made lets the drawing below work in 40 by 40 logical units at any scale.
    QPixmap pixmap(QSize(swatchSize, swatchSize) * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap has undefined contents, so the corners outside the circle must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, swatchSize, swatchSize);
    if (theme == ReaderTheme::automatic) {
        // The gradient runs from left to right, as both points lie on the top edge.
        QLinearGradient gradient(circle.topLeft(), circle.topRight());
        gradient.setColorAt(0, ReaderPalette::color(QStringLiteral("#f5f3ef")));
        gradient.setColorAt(1, ReaderPalette::color(QStringLiteral("#000000")));
        painter.setBrush(gradient);
    } else {
        painter.setBrush(pageColor(theme));
    }
    // The disc is filled without an outline; the ring is drawn last, on top of it.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(circle);
    painter.setFont(serifFont(font, 13));
    painter.setPen(theme == ReaderTheme::automatic ? ReaderPalette::accent() : inkColor(theme));
    painter.drawText(circle, Qt::AlignCenter, QStringLiteral("Aa"));
    QColor faint = primary;
    faint.setAlphaF(0.15f);
    const double ring = selected ? 2.5 : 1.0;
    painter.setPen(QPen(selected ? ReaderPalette::accent() : faint, ring));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the circle is drawn in by half the ring's width: 1.25 on
    // each side for the 2.5 ring. Its outer edge then meets the pixmap's edge instead of being cut
    // off by it.
    painter.drawEllipse(circle.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    return QIcon(pixmap);
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // A palette role rather than a fixed colour, so the caption follows palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A segmented picker: one checkable button per case, exclusive, with the case's title.
template<typename Enum>
QButtonGroup *segmentedPicker(const QString &label, const QString &objectName, QVBoxLayout *into, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(objectName);
    row->setAccessibleName(label);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The row owns the group as well as the buttons, so they are destroyed together. Being
    // exclusive, the group keeps its checked button checked when that one is clicked again.
    auto *group = new QButtonGroup(row);
    group->setExclusive(true);
    // Ids count the cases from 0 in table order. indexOf() and caseAt() rely on the same order to
    // turn a value into a button id and back.
    int id = 0;
    for (const auto &[value, raw] : RawValueCases<Enum>::cases) {
        auto *button = new QToolButton(row);
        button->setText(title(value));
        button->setAccessibleName(title(value));
        button->setObjectName(objectName + u'.' + QLatin1String(raw));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        CatalogTheme::markWhenChecked(button);
        group->addButton(button, id++);
        layout->addWidget(button);
    }
    into->addWidget(row);
    return group;
}

// Gives -1 for a value outside the table. The sync methods use the button found for this id
// without a null test, so each enum value must have an entry in the cases.
template<typename Enum>
int indexOf(Enum value)
{
    int id = 0;
    for (const auto &[candidate, raw] : RawValueCases<Enum>::cases) {
        if (candidate == value)
            return id;
        ++id;
    }
    return -1;
}

// The inverse of indexOf(), meant for ids handed out by segmentedPicker().
template<typename Enum>
Enum caseAt(int index)
{
    return RawValueCases<Enum>::cases.at(std::size_t(index)).first;
}

// Both size buttons show the same letter and differ in its point size alone, so the name given for
// accessibility and the tooltip is what states the direction.
QToolButton *sizeButton(double pointSize, const QString &name, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(QStringLiteral("A"));
    button->setFont(serifFont(parent->font(), pointSize));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    button->setFixedSize(40, 32);
    return button;
}

} // namespace

ReaderSettingsPanel::ReaderSettingsPanel(ReaderSettings *settings, QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("readerAppearancePanel"));
    setAccessibleName(tr("Appearance"));
    setAttribute(Qt::WA_WindowPropagation); // the reader window's page palette reaches it
    setFixedWidth(panelWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(18);

    // Themes.
    auto *themeRow = new QHBoxLayout;
    themeRow->setSpacing(12);
    for (std::size_t i = 0; i < allThemes.size(); ++i) {
        const ReaderTheme theme = allThemes.at(i);
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("readerTheme.") + rawValue(theme));
        button->setText(title(theme));
        button->setAccessibleName(title(theme));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(swatchSize, swatchSize));
        button->setAutoRaise(true);
        // These buttons are in no exclusive group, so a click on the selected theme unchecks it
        // and a click on another leaves two checked. syncTheme() sets all four again to put that
        // right.
        button->setCheckable(true);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.8);
        button->setFont(font);
        // The theme is captured by value because the loop variable is gone by the time of a click.
        // With live settings the change signal has already run syncTheme(); the direct call also
        // covers settings that no longer exist.
        connect(button, &QToolButton::clicked, this, [this, theme] {
            if (m_settings)
                m_settings->setTheme(theme);
            syncTheme(); // a click must not leave a checked state the settings do not have
        });
        m_themes.at(i) = button;
        themeRow->addWidget(button);
    }
    themeRow->addStretch();
    layout->addLayout(themeRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // Text size.
    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(0);
    m_decrease = sizeButton(14, tr("Decrease text size"), QStringLiteral("readerDecreaseTextSize"), this);
    m_increase = sizeButton(22, tr("Increase text size"), QStringLiteral("readerIncreaseTextSize"), this);
    m_percent = caption(QString(), this);
    m_percent->setObjectName(QStringLiteral("readerTextSize"));
    m_percent->setAlignment(Qt::AlignCenter);
    sizeRow->addWidget(m_decrease);
    sizeRow->addSpacing(4);
    sizeRow->addWidget(m_percent, 1);
    sizeRow->addSpacing(4);
    sizeRow->addWidget(m_increase);
    layout->addLayout(sizeRow);
    // No sync is needed after the click: the button holds no checked state, and fontScaleChanged
    // updates the percentage and both enabled states.
    connect(m_decrease, &QToolButton::clicked, this, [this] {
        if (m_settings)
            m_settings->decreaseFontScale();
    });
    connect(m_increase, &QToolButton::clicked, this, [this] {
        if (m_settings)
            m_settings->increaseFontScale();
    });

    // Margins and spacing, then the typeface.
    auto *pickers = new QVBoxLayout;
    pickers->setSpacing(10);
    pickers->addWidget(caption(tr("Margins"), this));
    m_margins = segmentedPicker<ReaderMargins>(tr("Margins"), QStringLiteral("readerMargins"), pickers, this);
    pickers->addWidget(caption(tr("Spacing"), this));
    m_lineHeight = segmentedPicker<ReaderLineHeight>(tr("Spacing"), QStringLiteral("readerSpacing"), pickers, this);
    layout->addLayout(pickers);
    layout->addWidget(caption(tr("Type"), this));
    auto *typeface = new QVBoxLayout;
    m_typeface = segmentedPicker<ReaderTypeface>(tr("Type"), QStringLiteral("readerType"), typeface, this);
    layout->addLayout(typeface);

    // idClicked comes from a user's click and not from setChecked(), so syncMargins() can check a
    // button without writing to the settings again. The same holds for the two pickers below.
    connect(m_margins, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_settings)
            m_settings->setMargins(caseAt<ReaderMargins>(id));
        syncMargins();
    });
    connect(m_lineHeight, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_settings)
            m_settings->setLineHeight(caseAt<ReaderLineHeight>(id));
        syncLineHeight();
    });
    connect(m_typeface, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_settings)
            m_settings->setTypeface(caseAt<ReaderTypeface>(id));
        syncTypeface();
    });

    if (settings) {
        connect(settings, &ReaderSettings::themeChanged, this, &ReaderSettingsPanel::syncTheme);
        connect(settings, &ReaderSettings::fontScaleChanged, this, &ReaderSettingsPanel::syncFontScale);
        connect(settings, &ReaderSettings::marginsChanged, this, &ReaderSettingsPanel::syncMargins);
        connect(settings, &ReaderSettings::lineHeightChanged, this, &ReaderSettingsPanel::syncLineHeight);
        connect(settings, &ReaderSettings::typefaceChanged, this, &ReaderSettingsPanel::syncTypeface);
    }
    // The swatches' faint rings are drawn in the text colour of the window's appearance.
    CatalogTheme::followPalette(this, [this] { syncTheme(); });
    // The signals report later changes alone, so the text size and the pickers take their first
    // state here. Until then no picker button is checked.
    syncFontScale();
    syncMargins();
    syncLineHeight();
    syncTypeface();
}

// Rounding also removes binary residue: 1.1 times 100 is slightly above 110 and still shows as
// "110%". A scale that is not finite shows as "100%".
QString ReaderSettingsPanel::percentText(double fontScale)
{
    const double rounded = std::round(fontScale * 100); // halves away from zero
    return QString::number(std::isfinite(rounded) ? rounded : 100.0, 'f', 0) + u'%';
}

// Returns null for a theme that is not in allThemes.
QAbstractButton *ReaderSettingsPanel::themeButton(ReaderTheme theme) const
{
    for (std::size_t i = 0; i < allThemes.size(); ++i) {
        if (allThemes.at(i) == theme)
            return m_themes.at(i);
    }
    return nullptr;
}

void ReaderSettingsPanel::syncTheme()
{
    // An empty optional equals no theme, so without settings every swatch is drawn unselected.
    const std::optional<ReaderTheme> selected = m_settings ? std::optional(m_settings->theme()) : std::nullopt;
    for (std::size_t i = 0; i < allThemes.size(); ++i) {
        const bool isSelected = selected == allThemes.at(i);
        QToolButton *button = m_themes.at(i);
        button->setChecked(isSelected);
        // The ring, the text colour and the pixel ratio are fixed in the pixmap once drawn, so
        // each icon is made anew instead of being adjusted.
        button->setIcon(swatchIcon(allThemes.at(i), isSelected, font(), palette().color(QPalette::WindowText),
                                   devicePixelRatioF()));
        button->setForegroundRole(isSelected ? QPalette::WindowText : QPalette::PlaceholderText);
    }
}

void ReaderSettingsPanel::syncFontScale()
{
    // Without settings the label shows the default, "100%", and both buttons are disabled.
    const double scale = m_settings ? m_settings->fontScale() : ReaderSettings::defaultFontScale;
    m_percent->setText(percentText(scale));
    m_percent->setAccessibleName(m_percent->text());
    m_decrease->setEnabled(m_settings && m_settings->canDecreaseFontScale());
    // Clamping returns the limits exactly, so the comparison is reliable: a step from 1.9 stores
    // 2.0 and disables this button.
    m_increase->setEnabled(m_settings && m_settings->canIncreaseFontScale());
}

void ReaderSettingsPanel::syncMargins()
{
    // Checking one button makes the exclusive group uncheck the other. Without settings the picker
    // is left as it stands.
    if (m_settings)
        m_margins->button(indexOf(m_settings->margins()))->setChecked(true);
}

void ReaderSettingsPanel::syncLineHeight()
{
    if (m_settings)
        m_lineHeight->button(indexOf(m_settings->lineHeight()))->setChecked(true);
}

void ReaderSettingsPanel::syncTypeface()
{
    if (m_settings)
        m_typeface->button(indexOf(m_settings->typeface()))->setChecked(true);
}

} // namespace tobrin
