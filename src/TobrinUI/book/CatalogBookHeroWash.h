#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tobrin {

// The soft wash of the cover's colour behind the book page's hero: the tint running down into
// the page background, lighter towards its bottom edge, at 50 % in a dark palette and 60 %
// otherwise. It fades in and out (350 ms) as a tint arrives or goes; without a tint nothing is
// drawn. It takes no clicks and is not read by assistive technologies.
class CatalogBookHeroWash : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFadeMs = 350;

    explicit CatalogBookHeroWash(QWidget *parent = nullptr);

    void setTint(const std::optional<QColor> &tint);
    const std::optional<QColor> &tint() const { return m_tint; }
    // 0…1 while fading, 1 with a tint at rest, 0 without one.
    qreal presence() const { return m_presence; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> m_tint;
    QColor m_drawn;
    qreal m_presence = 0;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace tobrin
