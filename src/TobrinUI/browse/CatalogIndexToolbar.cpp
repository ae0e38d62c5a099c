/*
 * Places one arrange button, created in index mode as the toolbar's child, in a layout without
 * margins, so the toolbar adds no space around it.
 */
#include "browse/CatalogIndexToolbar.h"

#include "browse/CatalogArrangeButton.h"

#include <QHBoxLayout>

namespace tobrin {

CatalogIndexToolbar::CatalogIndexToolbar(CatalogStore &store, CatalogWindowContext &context, QWidget *parent)
    : QWidget(parent)
    , m_arrange(new CatalogArrangeButton(store, context, CatalogArrangeMode::index, this))
{
    setObjectName(QStringLiteral("indexToolbar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_arrange);
}

} // namespace tobrin
