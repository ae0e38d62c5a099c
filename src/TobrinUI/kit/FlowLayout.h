#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>

#include <optional>

namespace tobrin {

struct FlowLayoutOptions {
    bool centreInRow = false;
    bool lastAtTrailingEdge = false;
};

// A wrapping row: items are placed left to right in their order, each at its own size hint; an
// item that would overrun the width starts a new row. The first item of a row never moves down,
// so an item wider than the width sits alone on its row and overruns it. Rows are top-aligned and
// the same spacing separates items within a row and rows from one another. Hidden widgets take no
// place (unless they retain their size when hidden).
//
// Two choices shape a row of controls: items of different heights may be centred on their row,
// and the last item may stand at the trailing edge while everything fits on one row (a badge
// after a group of buttons), flowing as the others do once the row wraps.
class FlowLayout : public QLayout {
public:
    struct Arrangement {
        QSize size;
        QList<QPoint> points;
    };
    using Options = FlowLayoutOptions;

    // The one pass that both sizing and placing use. With no width every item goes on one row
    // and the width is what the row needs; with a width the arrangement is that wide.
    static Arrangement arrange(const QList<QSize> &sizes, int spacing, std::optional<int> width, Options options = {});

    explicit FlowLayout(int spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    int spacing() const override { return m_spacing; }
    void setSpacing(int spacing) override;
    void setOptions(Options options);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    QList<QLayoutItem *> shownItems() const;
    // The items' preferred sizes, each no wider than a row of `width` where that is given.
    static QList<QSize> hints(const QList<QLayoutItem *> &items, std::optional<int> width = std::nullopt);

    QList<QLayoutItem *> m_items;
    int m_spacing;
    Options m_options;
};

} // namespace tobrin
