#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tobrin {

class CatalogCoverImages;
class CatalogStore;

// The book page's cover: the book's cover image (decoded off the GUI thread by the shared
// cover cache) in a rounded frame with a soft shadow, the readable format as a badge at its
// bottom-leading corner, and the cover's load, asked again for every new cover revision and
// every raise of the store's cover generation (the store skips what it has).
class CatalogBookCover : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 6;
    static constexpr int kBadgeInset = 10;

    CatalogBookCover(CatalogStore &store, CatalogCoverImages &images, QWidget *parent = nullptr);

    // The book shown, its title (for assistive technologies) and its readable format (no
    // badge without one).
    void setBook(qint64 bookID, const QString &revision, const QString &title, const std::optional<QString> &fileType);

    qint64 bookID() const { return m_bookID; }
    // The identity of the last cover load started: "<revision>:<cover generation>".
    QString loadKey() const { return m_loadKey; }
    QLabel *badge() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadCover();
    void placeBadge();

    QPointer<CatalogStore> m_store;
    QPointer<CatalogCoverImages> m_images;
    qint64 m_bookID = 0;
    QString m_revision;
    QString m_loadKey;
    QLabel *m_badge = nullptr;
};

} // namespace tobrin
