#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace tobrin {

// One row of a pane group: the symbol in a 22-wide slot when it has one, the title, a flexible
// space and the trailing widget. A divider under the row starts under the title: 48 from the
// leading edge with a symbol, 14 without.
class CatalogPaneRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconSlotWidth = 22;

    // An empty symbol name gives no icon slot. The row owns `trailing` (which may be null).
    CatalogPaneRow(const QString &title, const QString &systemImage, bool divider, QWidget *trailing,
                   QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    // Null without a symbol.
    QLabel *iconLabel() const { return m_icon; }
    QWidget *trailing() const { return m_trailing; }
    // Where the divider line starts, none without one.
    std::optional<int> dividerStart() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_icon = nullptr;
    QWidget *m_trailing = nullptr;
    bool m_divider = false;
};

} // namespace tobrin
