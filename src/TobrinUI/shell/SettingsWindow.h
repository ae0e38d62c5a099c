#pragma once

#include <QWidget>

#include <functional>

namespace tobrin {

class CatalogStore;

// The settings window: a fixed 520 × 460 window around the settings content, which its creator
// supplies (the settings view, made for this window). It follows the appearance preference as
// the catalogue window does.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{520, 460};
    // Makes the content; the window owns it.
    using ContentCreator = std::function<QWidget *(CatalogStore &)>;

    SettingsWindow(CatalogStore &store, const ContentCreator &content, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }

    // A labelled stand-in until the settings view exists.
    static ContentCreator standIn();

private:
    QWidget *m_content = nullptr;
};

} // namespace tobrin
