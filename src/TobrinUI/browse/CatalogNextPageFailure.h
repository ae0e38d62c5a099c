#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tobrin {

class CatalogStore;

// The end of a book list whose next page could not be loaded: why, in the list's own words,
// and "Try Again", which asks for that page once more. Shown only while the store holds such a
// failure and the list shows rows (an empty list says why in its own empty state).
class CatalogNextPageFailure : public QWidget {
    Q_OBJECT

public:
    explicit CatalogNextPageFailure(CatalogStore &store, QWidget *parent = nullptr);

    QString message() const;
    QPushButton *tryAgainButton() const { return m_tryAgain; }

private:
    void follow();

    QPointer<CatalogStore> m_store;
    QLabel *m_message = nullptr;
    QPushButton *m_tryAgain = nullptr;
};

} // namespace tobrin
