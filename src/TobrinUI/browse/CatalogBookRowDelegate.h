#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

namespace tobrin {

class CatalogCoverImages;

// Paints the list's cells that are more than a line of text: the cover (34 × 51), the title
// with its series line, and the status with its progress bar. Other columns are painted as
// plain text by the base delegate.
class CatalogBookRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr QSize kCoverSize{34, 51};
    static constexpr int kProgressBarWidth = 48;

    explicit CatalogBookRowDelegate(CatalogCoverImages *images, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<CatalogCoverImages> m_images;
};

} // namespace tobrin
