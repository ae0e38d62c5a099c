#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tobrin {

// A centred "nothing to show" block: a large symbol, a title and a description (hidden while
// empty). Texts are plain.
class CatalogContentUnavailable : public QWidget {
    Q_OBJECT

public:
    explicit CatalogContentUnavailable(QWidget *parent = nullptr);

    void show(const QString &title, const QString &symbol, const QString &description);
    using QWidget::show;

    QString title() const;
    QString symbol() const { return m_symbolName; }
    QString description() const;

    // A button under the description ("Try Again"); hidden until given a text, hidden again by
    // an empty one. Clicking it emits actionTriggered().
    void setAction(const QString &text);
    QPushButton *actionButton() const { return m_action; }

Q_SIGNALS:
    void actionTriggered();

private:
    void drawSymbol();

    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_action = nullptr;
    QString m_symbolName;
};

} // namespace tobrin
