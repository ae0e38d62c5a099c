/*
 * Arranges the cover and the copy column at the top of a book page and moves the cover to the
 * other side when the window's compact chrome changes. A side is taken either at once, through
 * snap(), or by an animated swap that fades the cover out, moves it and fades it in. The displayed
 * side is recorded separately from the wanted one, so a change in mid-swap can be answered from
 * where the cover stands. A generation number lets callbacks of an abandoned swap see that they
 * are out of date.
 */
#include "book/CatalogBookHero.h"

#include "book/CatalogBookActionRow.h"
#include "book/CatalogBookCover.h"
#include "book/CatalogBookFacts.h"
#include "book/CatalogBookIdentityView.h"
#include "book/CatalogBookProgressView.h"
#include "kit/CatalogWindowContext.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// Holds one block of the copy column with extra space above it, and follows the block's own
// visibility, so that a hidden block leaves no gap behind.
class CopyBlockFrame : public QWidget {
public:
    CopyBlockFrame(QWidget *block, int extraSpace, QWidget *parent)
        : QWidget(parent)
        , m_block(block)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, extraSpace, 0, 0);
        layout->setSpacing(0);
        // Read before addWidget(), which moves the block to a new parent and can change its hidden
        // state on the way. The filter is installed after the move, so events sent during it are
        // not taken for the block's own.
        const bool shown = !block->isHidden();
        layout->addWidget(block);
        block->installEventFilter(this);
        setVisible(shown);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_block) {
            // These events report the block's own show() and hide() even while its parent is
            // hidden. A plain Show event would not arrive inside a hidden frame, so the frame
            // could not come back.
            if (event->type() == QEvent::ShowToParent)
                setVisible(true);
            else if (event->type() == QEvent::HideToParent)
                setVisible(false);
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *m_block;
};

} // namespace

CatalogBookHero::Metrics CatalogBookHero::metrics(HeroCoverPlacement placement)
{
    return placement == HeroCoverPlacement::leading ? Metrics{200, 36} : Metrics{168, 18};
}

CatalogBookHero::CatalogBookHero(CatalogStore &store, CatalogWindowContext &context, CatalogCoverImages &images,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
{
    setObjectName(QStringLiteral("bookHero"));

    m_cover = new CatalogBookCover(store, images);
    m_copy = new QWidget;
    m_copy->setObjectName(QStringLiteral("heroCopy"));
    m_copyLayout = new QVBoxLayout(m_copy);
    m_copyLayout->setContentsMargins(0, 0, 0, 0);
    m_copyLayout->setSpacing(12);

    m_identity = new CatalogBookIdentityView(store, m_copy);
    m_copyLayout->addWidget(m_identity);
    m_progress = new CatalogBookProgressView(m_copy);
    m_progress->hide();
    m_copyLayout->addWidget(m_progress);
    m_actions = new CatalogBookActionRow(store, context, m_copy);
    // The extra 6 adds to the column's spacing of 12, so the actions stand 18 below the block
    // above them.
    addCopyBlock(m_actions, 6);

    const HeroCoverPlacement start = effectivePlacement();
    const Metrics size = metrics(start);
    m_layout = new ResponsiveHeroMediaLayout(start, size.coverWidth, size.spacing, 1, m_cover, m_copy, this);
    m_layout->setObjectName(QStringLiteral("heroLayout"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_layout);

    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogBookHero::runSwap);
}

CatalogBookHero::~CatalogBookHero()
{
    // Stops a running swap, whose callbacks hold a pointer to this object, and makes them stale.
    invalidateSwap();
}

void CatalogBookHero::setBook(const BookSummary &summary, const ShownProgress &progress,
                              const std::optional<BookDetail> &detail, const std::optional<QString> &syncBlock)
{
    m_cover->setBook(summary.id, summary.coverRevision(), summary.title,
                     CatalogBookFacts::readableFileType(summary, detail));
    m_identity->setBook(summary, detail);
    // Zero percent counts as not started, the same as no progress. The progress view then appears
    // only if there is a sync text to show.
    const bool reading = progress.percent && *progress.percent > 0;
    m_progress->setProgress(reading ? progress.percent : std::nullopt, summary.pageCount);
    m_progress->setSyncBlock(syncBlock);
    m_progress->setVisible(reading || syncBlock);
    m_actions->setBook(summary);
}

void CatalogBookHero::addCopyBlock(QWidget *block, int extraSpace)
{
    m_copyLayout->addWidget(new CopyBlockFrame(block, extraSpace, m_copy));
}

HeroCoverPlacement CatalogBookHero::targetPlacement() const
{
    // A context that is gone counts as normal chrome, which puts the cover on the leading side.
    return m_context && m_context->compactChrome() ? HeroCoverPlacement::trailing : HeroCoverPlacement::leading;
}

bool CatalogBookHero::swapRunning() const
{
    return m_swap && m_swap->state() == QAbstractAnimation::Running;
}

void CatalogBookHero::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    heroDidAppear();
}

void CatalogBookHero::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The swap ends before the snap, as a running animation would overwrite the values just set.
    // The hero is then at rest when it is shown again, not half faded.
    invalidateSwap();
    snap();
}

void CatalogBookHero::heroDidAppear()
{
    // Only a hero that has no side yet is placed here. Changes of chrome before the first show are
    // not animated; they are picked up by this call.
    if (!m_displayed)
        place(targetPlacement());
    m_appeared = true;
}

void CatalogBookHero::bookChanged()
{
    invalidateSwap();
    snap();
}

void CatalogBookHero::place(HeroCoverPlacement placement)
{
    // Recorded together with the width, spacing and placement that belong to the side. Opacity is
    // not touched here, so callers that need a rest state set it themselves.
    m_displayed = placement;
    const Metrics size = metrics(placement);
    m_layout->setMediaWidth(size.coverWidth);
    m_layout->setSpacing(size.spacing);
    m_layout->setPlacement(placement);
}

void CatalogBookHero::snap()
{
    place(targetPlacement());
    m_layout->setMediaOpacity(1);
}

void CatalogBookHero::invalidateSwap()
{
    // Raised even when no swap exists. The pointer is cleared before stop(), so swapRunning() is
    // already false during that call, and deletion is deferred because the call may come from one
    // of the group's own signals.
    ++m_generation;
    if (QSequentialAnimationGroup *swap = m_swap.data()) {
        m_swap.clear();
        swap->stop();
        swap->deleteLater();
    }
}

void CatalogBookHero::runSwap()
{
    if (!m_appeared || !m_displayed)
        return;
    const HeroCoverPlacement target = targetPlacement();
    // At rest on the right side already: nothing to do. A swap under way is redirected even
    // when the cover still stands on the new target's side, so it ends there, opaque.
    if (*m_displayed == target && !swapRunning() && m_layout->mediaOpacity() >= 1)
        return;
    invalidateSwap();
    const int generation = m_generation;
    auto *swap = new QSequentialAnimationGroup(this);
    swap->setObjectName(QStringLiteral("heroCoverSwap"));

    // With no start value set, the animation begins from the current one, so a cover caught at
    // opacity 0.4 continues from there without a jump.
    auto *fadeIn = new QPropertyAnimation(m_layout, "mediaOpacity");
    fadeIn->setEndValue(1.0);
    fadeIn->setDuration(kMoveMs);
    fadeIn->setEasingCurve(QEasingCurve::InQuad);

    if (*m_displayed == target) {
        // Fading out toward the other side when the change came back: fade in where it is.
        swap->addAnimation(fadeIn);
    } else {
        auto *fadeOut = new QPropertyAnimation(m_layout, "mediaOpacity");
        fadeOut->setEndValue(0.0);
        fadeOut->setDuration(kFadeOutMs);
        fadeOut->setEasingCurve(QEasingCurve::OutQuad);
        swap->addAnimation(fadeOut);

        const Metrics to = metrics(target);
        // Slide, width, spacing and fade-in run side by side after the fade-out, so a full swap
        // lasts kFadeOutMs plus kMoveMs.
        auto *move = new QParallelAnimationGroup;
        auto *slide = new QPropertyAnimation(m_layout, "placementProgress");
        slide->setEndValue(target == HeroCoverPlacement::leading ? 0.0 : 1.0);
        auto *width = new QPropertyAnimation(m_layout, "mediaWidth");
        width->setEndValue(qreal(to.coverWidth));
        auto *spacing = new QPropertyAnimation(m_layout, "spacing");
        spacing->setEndValue(qreal(to.spacing));
        for (QPropertyAnimation *step : {slide, width, spacing}) {
            step->setDuration(kMoveMs);
            step->setEasingCurve(QEasingCurve::InOutQuad);
            move->addAnimation(step);
        }
        move->addAnimation(fadeIn);
        swap->addAnimation(move);

        connect(swap, &QSequentialAnimationGroup::currentAnimationChanged, this,
                [this, generation, target, move, slide](QAbstractAnimation *current) {
                    // The signal also fires for the fade-out; only the step to the move group
                    // matters, and only while this swap is the current one.
                    if (current != move || generation != m_generation)
                        return;
                    // The cover moves into the slot on the new side while the slots trade
                    // their widths.
                    const qreal from = m_layout->placementProgress();
                    // The side changes here, after the fade-out. If the chrome changes back before
                    // this point, the cover still stands on its old side and only fades in; after
                    // it, a full swap back is needed. The progress read above is restored after
                    // setPlacement(), so the slide starts from that value.
                    m_displayed = target;
                    m_layout->setPlacement(target);
                    m_layout->setPlacementProgress(from);
                    slide->setStartValue(from);
                });
    }
    connect(swap, &QAbstractAnimation::finished, this, [this, generation, target] {
        if (generation != m_generation)
            return;
        // The end of a swap is always the rest state of its side.
        place(target);
        m_layout->setMediaOpacity(1);
    });
    // A finished group is kept, since start() does not delete it by default. It stays a child of
    // the hero until the next invalidateSwap() releases it.
    m_swap = swap;
    swap->start();
}

} // namespace tobrin
