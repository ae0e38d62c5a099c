#include "shell/SettingsWindow.h"

#include "kit/ApplicationAppearance.h"
#include "kit/ScreenPlacement.h"
#include "store/CatalogStore.h"

#include <QAction>
#include <QLabel>
#include <QVBoxLayout>

namespace tobrin {

SettingsWindow::SettingsWindow(CatalogStore &store, const ContentCreator &content, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    // Closing the catalogue window quits Tobrin, this one open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Its one size, or the room there is on a screen too small for it.
    setFixedSize(kSize.boundedTo(roomForWindow(availableScreenArea(this))));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = content ? content(store) : nullptr;
    if (!m_content)
        m_content = standIn()(store);
    layout->addWidget(m_content);
    ApplicationAppearance::follow(store.displayPreferences());
    // A panel beside the catalogue: Escape closes it as Ctrl+W does.
    auto *close = new QAction(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeSettings"));
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        if (!keys.contains(key))
            keys.append(key);
    }
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
}

SettingsWindow::ContentCreator SettingsWindow::standIn()
{
    return [](CatalogStore &) -> QWidget * {
        auto *label = new QLabel(QStringLiteral("Settings"));
        label->setObjectName(QStringLiteral("settingsStandIn"));
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
}

} // namespace tobrin
