#include "book/CatalogSettingsFormPage.h"

#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogPaneRow.h"
#include "kit/CatalogTheme.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace tobrin {

CatalogSettingsFormPage::CatalogSettingsFormPage(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // A page, not a control: Tab goes to what it holds (the page still scrolls by keys that
    // its controls leave alone).
    setFocusPolicy(Qt::NoFocus);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 16, 20, 20);
    m_column->setSpacing(18);
    m_column->setAlignment(Qt::AlignTop);
    setWidget(content);
    CatalogTheme::showThrough(this);
}

void CatalogSettingsFormPage::addGroup(CatalogPaneGroup *group)
{
    m_column->addWidget(group);
}

CatalogPaneRow *CatalogSettingsFormPage::row(const QString &title, QWidget *trailing, bool divider)
{
    return new CatalogPaneRow(title, QString(), divider, trailing);
}

QLabel *CatalogSettingsFormPage::valueLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFont CatalogSettingsFormPage::monoDigits(const QFont &base)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF());
    return font;
}

void CatalogSettingsFormPage::markDestructive(QAbstractButton *button)
{
    // Red only while enabled: disabled, the button looks like every other disabled one.
    CatalogTheme::followPalette(button, [button] {
        QPalette palette = button->palette();
        palette.setResolveMask(0); // its own is the text colour below, the rest is inherited
        const QColor red = CatalogTheme::destructive(palette);
        palette.setColor(QPalette::Active, QPalette::ButtonText, red);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, red);
        button->setPalette(palette);
    });
}

} // namespace tobrin
