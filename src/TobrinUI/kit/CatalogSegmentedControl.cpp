/*
 * Builds one checkable button per title and lets an exclusive button group keep a single one
 * checked. A title's position serves as its button id, its place in m_segments and the index
 * reported by the signal. Clicks update m_current before activated goes out, so a slot reading
 * currentIndex sees the new choice.
 */
#include "kit/CatalogSegmentedControl.h"

#include "kit/CatalogTheme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace tobrin {

CatalogSegmentedControl::CatalogSegmentedControl(const QString &label, const QStringList &titles, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(label);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        // A title is ours, never the server's; "&" would still become a mnemonic.
        button->setText(QString(titles[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Keeps the single "&": for "R&D" the button text is "R&&D", the accessible name "R&D".
        button->setAccessibleName(titles[i]);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        CatalogTheme::markWhenChecked(button);
        m_group->addButton(button, i);
        m_segments.append(button);
        layout->addWidget(button);
    }
    // idClicked comes from clicks and not from setChecked, which is what keeps setCurrentIndex
    // silent.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int index) {
        m_current = index;
        Q_EMIT activated(index);
    });
}

void CatalogSegmentedControl::setCurrentIndex(int index)
{
    m_current = index;
    // value() gives null for an index outside the list, and then no button is touched.
    if (QAbstractButton *button = m_segments.value(index))
        button->setChecked(true);
}

} // namespace tobrin
