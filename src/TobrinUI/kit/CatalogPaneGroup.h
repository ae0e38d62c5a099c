#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tobrin {

// A titled group of a pane: the heading upper-cased (none for an empty title), the rows stacked without spacing in a
// rounded box of the surface colour with a hairline border, and the footer under the box when
// there is one.
class CatalogPaneGroup : public QWidget {
    Q_OBJECT

public:
    static constexpr int cornerRadius = 12;

    // An empty footer shows no footer line.
    CatalogPaneGroup(const QString &title, const QString &footer = {}, QWidget *parent = nullptr);

    // Appends a row to the box; the group owns it.
    void addRow(QWidget *row);
    QVBoxLayout *rowsLayout() const { return m_rows; }

    QLabel *heading() const { return m_heading; }
    // Null when the group has no footer.
    QLabel *footer() const { return m_footer; }
    // Changes the footer text; an empty one hides the line.
    void setFooter(const QString &footer);
    QWidget *box() const { return m_box; }

private:
    QLabel *m_heading = nullptr;
    QLabel *m_footer = nullptr;
    QWidget *m_box = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

// The rounded box of a group.
class CatalogPaneGroupBox : public QWidget {
    Q_OBJECT

public:
    explicit CatalogPaneGroupBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tobrin
