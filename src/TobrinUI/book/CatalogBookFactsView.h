#pragma once

// The page tells this view of a change of its book through setBookID(); the view follows the
// store's detail and the window's compact chrome itself.

#include "book/CatalogBookFacts.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;
class CatalogFactsGrid;
class CatalogHairline;

// The "Details" section of a book page: what the catalogue knows of the book as label and value
// pairs, and the collapsible "File information" block with identifiers, files, shelves, the
// user's rating and, for two or more ratings, the list of ratings. In compact chrome the whole
// section is a disclosure group, closed until the user opens it. The view hides itself when it
// has nothing to show.
class CatalogBookFactsView : public QWidget {
    Q_OBJECT

public:
    CatalogBookFactsView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID, QWidget *parent = nullptr);

    // Another book on the same page: the file information closes; the details group keeps
    // the user's choice.
    void setBookID(qint64 bookID);
    qint64 bookID() const { return m_bookID; }

    // The user's choice for the compact "Details" group; none until one is made.
    std::optional<bool> detailsExpanded() const { return m_detailsExpanded; }
    void setDetailsExpanded(bool expanded);
    // Whether the compact group shows its content: the user's choice, else closed in compact
    // chrome.
    bool detailsOpen() const;
    bool fileInfoExpanded() const { return m_fileInfoExpanded; }
    void setFileInfoExpanded(bool expanded);

    // What the grids show now.
    const QList<CatalogBookFacts::Fact> &shownDetailFacts() const { return m_detailFacts; }
    const QList<CatalogBookFacts::Fact> &shownFileInfoFacts() const { return m_fileInfoFacts; }

private:
    void refresh();

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    qint64 m_bookID;
    std::optional<bool> m_detailsExpanded;
    bool m_fileInfoExpanded = false;
    QList<CatalogBookFacts::Fact> m_detailFacts;
    QList<CatalogBookFacts::Fact> m_fileInfoFacts;

    QLabel *m_heading = nullptr;
    QToolButton *m_disclosure = nullptr;
    QWidget *m_body = nullptr;
    CatalogFactsGrid *m_detailsGrid = nullptr;
    QWidget *m_fileBlock = nullptr;
    QToolButton *m_fileToggle = nullptr;
    QWidget *m_fileContent = nullptr;
    CatalogFactsGrid *m_fileGrid = nullptr;
    QWidget *m_ratings = nullptr;
};

// The thin separator line of the book page.
class CatalogHairline : public QWidget {
    Q_OBJECT

public:
    explicit CatalogHairline(QWidget *parent = nullptr);
    static QColor color(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Fact cells in a grid: a fixed number of columns, or as many as fit at a minimum cell width.
class CatalogFactsGrid : public QWidget {
    Q_OBJECT

public:
    explicit CatalogFactsGrid(QWidget *parent = nullptr);

    void setFacts(const QList<CatalogBookFacts::Fact> &facts);
    // A fixed number of columns of at most `maximumColumnWidth`, or (0) adaptive columns of at
    // least `minimumCellWidth`.
    void setColumns(int fixedColumns, int columnSpacing);
    int columnCount() const { return m_shownColumns; }
    // The value label of a fact, for tests and assistive technologies.
    QLabel *valueLabel(const QString &label) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int wantedColumns(int width) const;
    void relayout();

    QList<CatalogBookFacts::Fact> m_facts;
    QList<QWidget *> m_cells;
    int m_fixedColumns = 3;
    int m_columnSpacing = 28;
    int m_shownColumns = 0;
};

} // namespace tobrin
