#pragma once

#include "browse/CatalogBookCell.h"

#include "model/BookSummary.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace tobrin {

class CatalogCoverImages;
class CatalogStore;

// One book of a dashboard rail: its cover (width × 1.5 width, with the reading-progress
// hairline), its title in up to two lines and one line of meta text. A click opens the book's
// page. The cover is asked for the first time the cell is painted and again whenever the
// store's cover generation changes.
class CatalogDashboardCell : public QWidget {
    Q_OBJECT

public:
    CatalogDashboardCell(CatalogStore &store, CatalogCoverImages &images, const BookSummary &book, int width,
                         const QString &meta, QWidget *parent = nullptr);

    const BookSummary &book() const { return m_book; }
    QString meta() const;
    // "Title — Author, Author", or the title alone.
    static QString toolTipText(const BookSummary &book);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void open();

    QPointer<CatalogStore> m_store;
    BookSummary m_book;
    QLabel *m_meta = nullptr;
    CatalogCellCoverRequest m_coverRequest;
};

// A titled (or untitled), horizontally scrolling row of dashboard cells.
class CatalogDashboardRail : public QWidget {
    Q_OBJECT

public:
    using Meta = std::function<QString(const BookSummary &)>;

    CatalogDashboardRail(CatalogStore &store, CatalogCoverImages &images, const QString &title,
                         QWidget *parent = nullptr);

    // Replaces the cells (unless the books and their texts are the same as shown).
    void setBooks(const std::vector<BookSummary> &books, const Meta &meta);
    void setCompact(bool compact);
    void setCoverWidth(int width);
    std::vector<CatalogDashboardCell *> cells() const;

private:
    void rebuild();

    QPointer<CatalogStore> m_store;
    CatalogCoverImages &m_images;
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    std::vector<BookSummary> m_books;
    QStringList m_metaTexts;
    bool m_compact = false;
    int m_coverWidth = 150;
};

} // namespace tobrin
