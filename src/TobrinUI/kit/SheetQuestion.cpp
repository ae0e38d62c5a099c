#include "kit/SheetQuestion.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tobrin {

namespace {

// The card's width where the host has room for it, and its least distance from the host's edges.
constexpr int kCardWidth = 440;
constexpr int kEdge = 16;

// The card: a rounded panel in the window colour with a hairline edge, both read from the palette
// when it paints, so that it follows the appearance while it shows.
class SheetCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

SheetQuestion::SheetQuestion(QWidget *host)
    : QWidget(host)
    , m_host(host)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Nothing of the pointer reaches the host beneath: the question is modal to it.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    hide();

    m_card = new SheetCard(this);
    m_card->setObjectName(QStringLiteral("sheetCard"));
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(16);
    m_symbol = new QLabel(m_card);
    m_symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    setIcon(QMessageBox::Question);

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_text = new QLabel(m_card);
    m_text->setObjectName(QStringLiteral("sheetText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    column->addSpacing(8);
    m_buttons = new QDialogButtonBox(m_card);
    m_buttons->setObjectName(QStringLiteral("sheetButtons"));
    column->addWidget(m_buttons);
    row->addLayout(column, 1);

    connect(m_buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton *button) {
        if (m_answered)
            return;
        m_answered = true;
        const QPointer<SheetQuestion> self(this);
        emit clicked(qobject_cast<QPushButton *>(button));
        if (self)
            close();
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusChanged(now); });
    if (m_host)
        m_host->installEventFilter(this);
}

SheetQuestion::~SheetQuestion() = default;

void SheetQuestion::setIcon(QMessageBox::Icon icon)
{
    std::optional<QStyle::StandardPixmap> symbol;
    switch (icon) {
    case QMessageBox::NoIcon:
        break;
    case QMessageBox::Information:
        symbol = QStyle::SP_MessageBoxInformation;
        break;
    case QMessageBox::Warning:
        symbol = QStyle::SP_MessageBoxWarning;
        break;
    case QMessageBox::Critical:
        symbol = QStyle::SP_MessageBoxCritical;
        break;
    case QMessageBox::Question:
        symbol = QStyle::SP_MessageBoxQuestion;
        break;
    }
    m_symbol->setVisible(symbol.has_value());
    if (symbol) {
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        m_symbol->setPixmap(style()->standardIcon(*symbol, nullptr, this).pixmap(side, side));
    }
    placeCard();
}

void SheetQuestion::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_card->setAccessibleName(title);
    setAccessibleName(title);
    placeCard();
}

QString SheetQuestion::title() const
{
    return m_title->text();
}

void SheetQuestion::setText(const QString &text)
{
    m_text->setText(text);
    m_text->setAccessibleName(text);
    m_card->setAccessibleDescription(text);
    setAccessibleDescription(text);
    placeCard();
}

QString SheetQuestion::text() const
{
    return m_text->text();
}

QPushButton *SheetQuestion::addButton(const QString &text, QDialogButtonBox::ButtonRole role)
{
    QPushButton *button = m_buttons->addButton(text, role);
    // Return is the sheet's to give to its default button, whichever button has the focus.
    button->setAutoDefault(false);
    button->setAccessibleName(text);
    button->installEventFilter(this);
    placeCard();
    return button;
}

void SheetQuestion::setDefaultButton(QPushButton *button)
{
    if (m_default)
        m_default->setDefault(false);
    m_default = button;
    if (button)
        button->setDefault(true);
}

void SheetQuestion::setEscapeButton(QPushButton *button)
{
    m_escape = button;
}

void SheetQuestion::open()
{
    if (!m_host)
        return;
    setGeometry(m_host->rect());
    raise();
    show();
}

std::vector<QPushButton *> SheetQuestion::focusableButtons() const
{
    std::vector<QPushButton *> buttons;
    for (QAbstractButton *button : m_buttons->buttons()) {
        auto *push = qobject_cast<QPushButton *>(button);
        if (push && push->isVisibleTo(this) && push->isEnabled() && (push->focusPolicy() & Qt::TabFocus))
            buttons.push_back(push);
    }
    // In the order they stand in, as Tab walks them.
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton *a, QPushButton *b) { return a->geometry().left() < b->geometry().left(); });
    return buttons;
}

void SheetQuestion::takeFocus()
{
    QPushButton *target = m_default;
    if (!target || !target->isVisibleTo(this) || !target->isEnabled()) {
        const std::vector<QPushButton *> buttons = focusableButtons();
        target = buttons.empty() ? nullptr : buttons.front();
    }
    if (target)
        target->setFocus(Qt::PopupFocusReason);
}

void SheetQuestion::focusChanged(QWidget *now)
{
    // The widgets beneath get no keys while the question shows: a focus they take (a reader that
    // finished opening, Tab from another pane of the window) is noted for afterwards and comes
    // back here.
    if (m_answered || !isVisible() || !m_host || !now || now == this || isAncestorOf(now))
        return;
    if (now == m_host || m_host->isAncestorOf(now)) {
        m_returnFocus = now;
        takeFocus();
    }
}

bool SheetQuestion::focusNextPrevChild(bool next)
{
    const std::vector<QPushButton *> buttons = focusableButtons();
    if (!isVisible() || buttons.empty())
        return QWidget::focusNextPrevChild(next);
    const auto at = std::find(buttons.begin(), buttons.end(), QApplication::focusWidget());
    qsizetype index = at == buttons.end() ? (next ? -1 : 0) : at - buttons.begin();
    const auto count = qsizetype(buttons.size());
    index = ((index + (next ? 1 : -1)) % count + count) % count;
    buttons[std::size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool SheetQuestion::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key is the question's while it has the focus, so no shortcut of the window
        // beneath fires (the page would turn under the question); quitting the application
        // still works.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->keyCombination() != QKeyCombination(Qt::CTRL, Qt::Key_Q) && !key->matches(QKeySequence::Quit)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void SheetQuestion::keyPressEvent(QKeyEvent *event)
{
    QPushButton *chosen = nullptr;
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            chosen = m_escape;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            chosen = m_default;
            break;
        default:
            break;
        }
    }
    // Other keys stop here too: nothing beneath the question acts on them.
    event->accept();
    if (chosen && chosen->isVisibleTo(this) && chosen->isEnabled())
        chosen->click();
}

void SheetQuestion::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void SheetQuestion::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void SheetQuestion::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void SheetQuestion::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void SheetQuestion::paintEvent(QPaintEvent *)
{
    // A scrim that dims the host beneath, in the palette's shadow colour of the moment.
    QColor scrim = palette().color(QPalette::Shadow);
    scrim.setAlphaF(0.3f);
    QPainter(this).fillRect(rect(), scrim);
}

void SheetQuestion::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void SheetQuestion::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_host) {
        QWidget *focus = m_host->window()->focusWidget();
        if (focus && focus != this && !isAncestorOf(focus))
            m_returnFocus = focus;
    }
    placeCard();
    takeFocus();
}

void SheetQuestion::closeEvent(QCloseEvent *event)
{
    // The focus goes back before the question hides, so that it does not wander to the next
    // widget of the window on the way.
    m_answered = true;
    QWidget *focus = window()->focusWidget();
    if (m_returnFocus && (!focus || focus == this || isAncestorOf(focus)) && m_returnFocus->isVisible() &&
        m_returnFocus->isEnabled())
        m_returnFocus->setFocus(Qt::PopupFocusReason);
    QWidget::closeEvent(event);
}

bool SheetQuestion::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_host && type == QEvent::Resize) {
        setGeometry(m_host->rect());
    } else if (watched == m_host && type == QEvent::ChildAdded) {
        // A widget put on the host later stands beneath the question, not over it.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child != this && child->isWidgetType())
            raise();
    } else if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched != m_host) {
        // On a button. Space presses the button the user moved the focus to with Tab, not the one
        // the question put it on: a reader turning pages with Space (or an arrow, which would move
        // the focus to the other button) as the question comes up does not answer it.
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            m_focusMoved = true;
            break;
        case Qt::Key_Space:
            if (!m_focusMoved)
                return true;
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SheetQuestion::placeCard()
{
    const int room = width() - 2 * kEdge;
    const int cardWidth = std::max(std::min(kCardWidth, room), std::min(kCardWidth, m_card->minimumSizeHint().width()));
    const int forWidth = m_card->heightForWidth(cardWidth);
    const int cardHeight = forWidth > 0 ? forWidth : m_card->sizeHint().height();
    // Near the top, as an alert that belongs to the window stands, and within the host where it can.
    const int top = std::max(0, std::min(std::clamp(height() / 8, kEdge, 96), height() - cardHeight - kEdge));
    m_card->setGeometry((width() - cardWidth) / 2, top, cardWidth, cardHeight);
}

} // namespace tobrin
