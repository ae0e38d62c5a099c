/*
 * Builds a centred column of symbol, title, description and button once, then refills it in place.
 * The symbol's name is stored because its pixmap has to be drawn again from it after a palette
 * change. The button is apart from the other content: a new title or description leaves its text
 * and visibility as they were.
 */
#include "kit/CatalogContentUnavailable.h"

#include "kit/CatalogTheme.h"
#include "kit/SymbolIcons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tobrin {

CatalogContentUnavailable::CatalogContentUnavailable(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("contentUnavailable"));
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("contentUnavailableTitle"));
    // Plain text keeps a title holding something like "<b>" from being read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("contentUnavailableDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    // A role, not a fixed colour, so the label follows palette changes by itself; the symbol
    // cannot, its colour being drawn into its pixmap.
    m_description->setForegroundRole(QPalette::PlaceholderText);

    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("contentUnavailableAction"));
    m_action->hide();
    connect(m_action, &QPushButton::clicked, this, &CatalogContentUnavailable::actionTriggered);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_symbol);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addWidget(m_action, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // The symbol takes its colour from the palette: drawn again whenever the palette changes.
    CatalogTheme::followPalette(this, [this] { drawSymbol(); });
}

void CatalogContentUnavailable::drawSymbol()
{
    if (m_symbolName.isEmpty()) {
        // Without this the symbol of an earlier call would stay on screen.
        m_symbol->clear();
        return;
    }
    const QColor secondary = CatalogTheme::secondaryText(palette());
    m_symbol->setPixmap(SymbolIcons::icon(m_symbolName, secondary).pixmap(QSize(48, 48), devicePixelRatioF()));
}

void CatalogContentUnavailable::setAction(const QString &text)
{
    m_action->setText(text);
    m_action->setAccessibleName(text);
    m_action->setVisible(!text.isEmpty());
}

// Fills in the content only; making the widget visible is left to QWidget's own show(). The name
// is stored before drawSymbol(), which reads it.
void CatalogContentUnavailable::show(const QString &title, const QString &symbol, const QString &description)
{
    m_symbolName = symbol;
    drawSymbol();
    m_title->setText(title);
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    // One name for the whole block: "No books" with "Try later" reads "No books. Try later", and
    // no stray full stop follows a title alone.
    setAccessibleName(description.isEmpty() ? title : title + QStringLiteral(". ") + description);
}

QString CatalogContentUnavailable::title() const
{
    return m_title->text();
}

QString CatalogContentUnavailable::description() const
{
    return m_description->text();
}

} // namespace tobrin
