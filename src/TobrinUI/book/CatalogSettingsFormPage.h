#pragma once

#include <QScrollArea>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace tobrin {

class CatalogPaneGroup;
class CatalogPaneRow;

// A form of the settings screen: grouped boxes of rows in a column that scrolls vertically
// when it is taller than the view, over the screen's own background.
class CatalogSettingsFormPage : public QScrollArea {
    Q_OBJECT

public:
    explicit CatalogSettingsFormPage(QWidget *parent = nullptr);

    // Appends a group to the column; the page owns it.
    void addGroup(CatalogPaneGroup *group);
    QVBoxLayout *column() const { return m_column; }

    // A row of a title and a value or control at its trailing edge.
    static CatalogPaneRow *row(const QString &title, QWidget *trailing, bool divider = true);
    // A value label: plain text, in the secondary colour.
    static QLabel *valueLabel(const QString &objectName, QWidget *parent = nullptr);
    // The font with figures of one width, at the size of `base`.
    static QFont monoDigits(const QFont &base);
    // Draws a button that destroys something in red.
    static void markDestructive(QAbstractButton *button);

private:
    QVBoxLayout *m_column = nullptr;
};

} // namespace tobrin
