#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class CatalogScreenHeader;
class CatalogWindowContext;

// A settings-style screen of the catalogue window: the header with the title and an optional
// subtitle, then a scrolling column of groups on the catalogue background. The column keeps
// to the leading edge and never grows past 720 wide, paddings included; its margins shrink
// while the window's chrome is compact.
class CatalogPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 720;
    static constexpr int spacing = 22;

    // Without a context the chrome is never compact.
    CatalogPane(const QString &title, CatalogWindowContext *context, QWidget *parent = nullptr);

    QString title() const;
    // Hidden while empty; a blank is shown.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;

    // Appends to the column; the pane owns the widget.
    void addContent(QWidget *widget);
    QVBoxLayout *contentLayout() const { return m_content; }
    QWidget *column() const { return m_column; }
    CatalogScreenHeader *header() const { return m_header; }
    QScrollArea *scrollArea() const { return m_scroll; }

    bool compactChrome() const { return m_compact; }
    // Horizontal, top and bottom paddings of the column for the chrome.
    static QMargins paddings(bool compact);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyCompact(bool compact);
    void fitColumn();

    QPointer<CatalogWindowContext> m_context;
    bool m_compact = false;
    CatalogScreenHeader *m_header = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_canvas = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_content = nullptr;
};

} // namespace tobrin
