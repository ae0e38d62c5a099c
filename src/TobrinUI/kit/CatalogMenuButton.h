#pragma once

#include <QToolButton>

namespace tobrin {

// A tool button that opens its menu as it is pressed and draws no arrow for it: its symbol
// ("…") already says that it holds more. Its colours are its window's, as for any button.
class CatalogMenuButton : public QToolButton {
    Q_OBJECT

public:
    explicit CatalogMenuButton(QWidget *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionToolButton *option) const override;
};

} // namespace tobrin
