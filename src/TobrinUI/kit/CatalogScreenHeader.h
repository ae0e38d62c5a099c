#pragma once

#include "kit/CatalogElidedLabel.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace tobrin {

// The head of a catalogue screen: an optional leading widget (breadcrumbs), the screen's title
// inline with its subtitle under it, and a tool area at the trailing edge. Texts are plain.
class CatalogScreenHeader : public QWidget {
    Q_OBJECT

public:
    explicit CatalogScreenHeader(QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    // Hidden while empty.
    QString subtitle() const;
    void setSubtitle(const QString &subtitle);

    // Shown above the title; the header owns it. Null removes the one shown. It starts
    // leadingInset left of the title, so that content it draws that far in (a crumb inside the
    // room for its focus ring) lines up with the title.
    void setLeadingWidget(QWidget *widget);
    static constexpr int leadingInset = 4;
    // Added at the trailing edge, after the ones added before; the header owns it.
    void addToolWidget(QWidget *widget);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

private:
    QPointer<QWidget> m_leading;
    CatalogElidedLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QHBoxLayout *m_tools = nullptr;
};

} // namespace tobrin
