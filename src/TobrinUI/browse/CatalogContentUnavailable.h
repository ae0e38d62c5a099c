#pragma once

#include <QWidget>

class QLabel;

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

private:
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QString m_symbolName;
};

} // namespace tobrin
