#pragma once

#include "kit/ResponsiveHeroMediaLayout.h"
#include "model/BookDetail.h"
#include "model/BookSummary.h"
#include "store/OwnReadingPositions.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QSequentialAnimationGroup;
class QVBoxLayout;

namespace tobrin {

class CatalogBookActionRow;
class CatalogBookCover;
class CatalogBookIdentityView;
class CatalogBookProgressView;
class CatalogCoverImages;
class CatalogStore;
class CatalogWindowContext;

// The top of the book page: the cover on one side and the copy beside it (identity, reading
// progress, actions, then the blocks the page adds). The cover leads, 200 × 300 px with 36 px
// to the copy, in a wide window; it trails, 168 × 252 px with 18 px, in compact chrome.
//
// When compact chrome changes while the hero is shown, the cover fades out (120 ms), then
// moves to its new side while fading in (140 ms). Every change raises a generation; a step of
// an older swap does nothing. A change back during a swap starts a swap toward the latest
// side, so the cover always comes to rest, opaque, on the current side. Hiding the hero or a
// change of book snaps the cover to the current side, opaque, without animation.
class CatalogBookHero : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFadeOutMs = 120;
    static constexpr int kMoveMs = 140;

    struct Metrics {
        int coverWidth;
        int spacing;
    };
    static Metrics metrics(HeroCoverPlacement placement);

    CatalogBookHero(CatalogStore &store, CatalogWindowContext &context, CatalogCoverImages &images,
                    QWidget *parent = nullptr);
    ~CatalogBookHero() override;

    // `detail` only when it is this book's; `syncBlock` says why its position is not synced.
    void setBook(const BookSummary &summary, const ShownProgress &progress, const std::optional<BookDetail> &detail,
                 const std::optional<QString> &syncBlock = std::nullopt);
    // Appends a block to the copy column, `extraSpace` px further down than the column's
    // spacing. A hidden block takes no space, its extra space included.
    void addCopyBlock(QWidget *block, int extraSpace);

    // The page's book changed: any swap stops and the cover stands on the current side.
    void bookChanged();

    HeroCoverPlacement targetPlacement() const;
    std::optional<HeroCoverPlacement> displayedPlacement() const { return m_displayed; }
    HeroCoverPlacement effectivePlacement() const { return m_displayed.value_or(targetPlacement()); }
    bool heroHasAppeared() const { return m_appeared; }
    bool swapRunning() const;
    int swapGeneration() const { return m_generation; }

    ResponsiveHeroMediaLayout *mediaLayout() const { return m_layout; }
    CatalogBookCover *cover() const { return m_cover; }
    CatalogBookIdentityView *identity() const { return m_identity; }
    CatalogBookProgressView *progress() const { return m_progress; }
    CatalogBookActionRow *actions() const { return m_actions; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void heroDidAppear();
    void runSwap();
    void invalidateSwap();
    void snap();
    void place(HeroCoverPlacement placement);

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    std::optional<HeroCoverPlacement> m_displayed;
    bool m_appeared = false;
    int m_generation = 0;
    QPointer<QSequentialAnimationGroup> m_swap;

    ResponsiveHeroMediaLayout *m_layout = nullptr;
    QWidget *m_copy = nullptr;
    QVBoxLayout *m_copyLayout = nullptr;
    CatalogBookCover *m_cover = nullptr;
    CatalogBookIdentityView *m_identity = nullptr;
    CatalogBookProgressView *m_progress = nullptr;
    CatalogBookActionRow *m_actions = nullptr;
};

} // namespace tobrin
