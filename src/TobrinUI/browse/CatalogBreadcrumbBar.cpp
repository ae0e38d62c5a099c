#include "browse/CatalogBreadcrumbBar.h"

#include "browse/CatalogMenuItem.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogTheme.h"
#include "kit/LayoutItems.h"
#include "store/CatalogStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tobrin {

CatalogBreadcrumbBar::CatalogBreadcrumbBar(CatalogStore &store, QWidget *parent)
    : QScrollArea(parent)
    , m_store(&store)
{
    setObjectName(QStringLiteral("catalogBreadcrumbs"));
    setAccessibleName(QStringLiteral("Breadcrumbs"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab goes to the crumbs themselves.
    setFocusPolicy(Qt::NoFocus);

    m_row = new QWidget(this);
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(0, 2, 0, 2);
    m_layout->setSpacing(6);
    m_layout->addStretch(1);
    setWidget(m_row);
    CatalogTheme::showThrough(this);

    connect(&store, &CatalogStoreState::pathChanged, this, &CatalogBreadcrumbBar::rebuild);
    connect(&store, &CatalogStoreState::sectionChanged, this, &CatalogBreadcrumbBar::rebuild);
    rebuild();
}

QSize CatalogBreadcrumbBar::sizeHint() const
{
    return QSize(QScrollArea::sizeHint().width(), m_row->sizeHint().height());
}

QSize CatalogBreadcrumbBar::minimumSizeHint() const
{
    return QSize(0, m_row->sizeHint().height());
}

void CatalogBreadcrumbBar::rebuild()
{
    // The clicked crumb may be the sender of the change that got here: old buttons go later.
    removeLayoutItemsLater(*m_layout, 1);
    const std::vector<CatalogBreadcrumb> crumbs = m_store ? m_store->breadcrumbs() : std::vector<CatalogBreadcrumb>();
    setVisible(crumbs.size() >= 2);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    int at = 0;
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        const CatalogBreadcrumb &crumb = crumbs[i];
        if (i > 0) {
            auto *chevron = new QLabel(QStringLiteral("›"), m_row);
            chevron->setForegroundRole(QPalette::PlaceholderText);
            chevron->setAccessibleName(QString());
            m_layout->insertWidget(at++, chevron);
            chevron->show();
        }
        auto *button = new QPushButton(actionText(crumb.label), m_row);
        button->setObjectName(QStringLiteral("breadcrumb%1").arg(i));
        button->setAccessibleName(crumb.label);
        button->setToolTip(plainToolTip(crumb.label));
        button->setFlat(true);
        button->setFont(caption);
        // As wide as its label and the header's inset on either side (a push button would be at
        // least 80 wide, its label centred far from the title's edge).
        button->setFixedWidth(QFontMetrics(caption).horizontalAdvance(crumb.label) +
                              2 * CatalogScreenHeader::leadingInset);
        button->setCursor(Qt::PointingHandCursor);
        const bool last = i + 1 == crumbs.size();
        button->setEnabled(!last);
        // A flat button draws its label in the button text colour: the current crumb (disabled)
        // in the primary text colour, the earlier ones in the secondary.
        CatalogTheme::tintText(button, QPalette::ButtonText,
                               last ? &CatalogTheme::primaryText : &CatalogTheme::secondaryText);
        connect(button, &QPushButton::clicked, this, [store = m_store, crumb] {
            if (store)
                store->go(crumb);
        });
        m_layout->insertWidget(at++, button);
        button->show();
    }
    updateGeometry();
}

} // namespace tobrin
