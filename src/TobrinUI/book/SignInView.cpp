#include "book/SignInView.h"

#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"
#include "store/CatalogTokenPlacement.h"

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

namespace tobrin {

namespace {

constexpr int columnWidth = 430;
constexpr int symbolSide = 14;

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *secondary(QLabel *label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The caption size, below the body text.
QFont captionFont(QFont font, QFont::Weight weight = QFont::Normal)
{
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(weight);
    return font;
}

QLineEdit *field(const QString &name, const QString &placeholder, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    return edit;
}

// The rounded box behind the three fields: the window text colour, faint.
class FieldCard final : public QWidget {
public:
    explicit FieldCard(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("signInFieldCard"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.06);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(box, fill);
    }
};

// A caption over a field, and the field, in one group.
QVBoxLayout *fieldGroup(const QString &caption, QLineEdit *edit, QWidget *parent)
{
    auto *group = new QVBoxLayout;
    group->setSpacing(6);
    QLabel *label = secondary(plainLabel(caption, QString(), parent));
    label->setFont(captionFont(label->font(), QFont::Medium));
    label->setBuddy(edit);
    group->addWidget(label);
    group->addWidget(edit);
    return group;
}

// The place of a small symbol beside a line of text; paintSymbol() draws it.
QLabel *symbolLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFixedSize(symbolSide, symbolSide);
    return label;
}

// Draws the symbol `name` in `color`, again whenever the palette changes.
void paintSymbol(QLabel *label, const QString &name, const QColor &color)
{
    label->setPixmap(SymbolIcons::icon(name, color).pixmap(QSize(symbolSide, symbolSide), label->devicePixelRatioF()));
}

// The one-colour wordmark, fitted into 280 × 36 with its proportions kept and tinted for the
// appearance each time it paints.
class Wordmark : public QWidget {
public:
    explicit Wordmark(QWidget *parent)
        : QWidget(parent)
        , m_artwork(QStringLiteral(":/tobrin/icons/tobrin-lockup.svg"))
    {
        setObjectName(QStringLiteral("signInWordmark"));
        setAccessibleName(QStringLiteral("Tobrin"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return fitted().toSize().expandedTo(QSize(1, 1)); }

    // The colour it is drawn in on `palette`.
    static QColor tint(const QPalette &palette)
    {
        return CatalogTheme::isDark(palette) ? QColor(0xd8, 0xd8, 0xd8) : QColor(0x2a, 0x27, 0x24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QSizeF size = fitted();
        if (size.isEmpty())
            return;
        const qreal ratio = devicePixelRatioF();
        QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter drawing(&image);
        drawing.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        m_artwork.render(&drawing, QRectF(QPointF(0, 0), QSizeF(image.size())));
        drawing.setCompositionMode(QPainter::CompositionMode_SourceIn);
        drawing.fillRect(image.rect(), tint(palette()));
        drawing.end();
        image.setDevicePixelRatio(ratio);
        QPainter painter(this);
        painter.drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
    }

private:
    QSizeF fitted() const
    {
        const QSizeF artwork = m_artwork.isValid() ? QSizeF(m_artwork.defaultSize()) : QSizeF();
        return artwork.isEmpty() ? QSizeF() : artwork.scaled(QSizeF(280, 36), Qt::KeepAspectRatio);
    }

    QSvgRenderer m_artwork;
};

} // namespace

SignInView::SignInView(CatalogStore &store, const QString &host, const QString &username, QWidget *parent)
    : QScrollArea(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("signInView"));
    CatalogTheme::paintBackground(this);
    // A page, not a control: Tab goes to what it holds (the page still scrolls by keys that
    // its controls leave alone).
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The window's own background shows through.
    viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("signInContent"));
    content->setAutoFillBackground(false);

    auto *column = new QWidget(content);
    column->setObjectName(QStringLiteral("signInColumn"));
    column->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);

    layout->addWidget(new Wordmark(column));

    auto *headings = new QVBoxLayout;
    headings->setSpacing(6);
    auto *heading = plainLabel(QStringLiteral("Sign in to your library"), QStringLiteral("signInHeading"), column);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    headings->addWidget(heading);
    auto *subheading =
        secondary(plainLabel(QStringLiteral("Use your Vellacor account"), QStringLiteral("signInSubheading"), column));
    subheading->setAlignment(Qt::AlignCenter);
    headings->addWidget(subheading);
    layout->addLayout(headings);

    auto *card = new FieldCard(column);
    auto *fields = new QVBoxLayout(card);
    fields->setContentsMargins(20, 20, 20, 20);
    fields->setSpacing(14);
    m_host = field(QStringLiteral("serverField"), QStringLiteral("https://books.example.org"), host, card);
    m_host->setAccessibleName(QStringLiteral("Server"));
    m_username = field(QStringLiteral("usernameField"), QStringLiteral("Username"), username, card);
    m_password = field(QStringLiteral("passwordField"), QStringLiteral("Password"), QString(), card);
    m_password->setEchoMode(QLineEdit::Password);
    m_plainHttpWarning = plainLabel(QStringLiteral("This address uses plain HTTP: your password is sent unencrypted."),
                                    QStringLiteral("plainHttpWarning"), card);
    m_plainHttpWarning->setFont(captionFont(m_plainHttpWarning->font()));
    QVBoxLayout *server = fieldGroup(QStringLiteral("Server"), m_host, card);
    server->addWidget(m_plainHttpWarning);
    fields->addLayout(server);
    fields->addLayout(fieldGroup(QStringLiteral("Username"), m_username, card));
    fields->addLayout(fieldGroup(QStringLiteral("Password"), m_password, card));
    layout->addWidget(card);

    m_errorRow = new QWidget(column);
    m_errorRow->setObjectName(QStringLiteral("signInErrorRow"));
    auto *errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    m_errorSymbol = symbolLabel(QStringLiteral("signInErrorSymbol"), m_errorRow);
    m_error = plainLabel(QString(), QStringLiteral("signInError"), m_errorRow);
    CatalogTheme::tintText(m_error, QPalette::WindowText, &CatalogTheme::destructive);
    errorLine->addWidget(m_errorSymbol, 0, Qt::AlignTop);
    errorLine->addWidget(m_error, 1);
    layout->addWidget(m_errorRow);

    m_submit = new QPushButton(column);
    m_submit->setObjectName(QStringLiteral("signInButton"));
    m_submit->setMinimumHeight(m_submit->sizeHint().height() + 6);
    m_submit->setIconSize(QSize(symbolSide, symbolSide));
    // Return in a field moves along the fields and submits from the last one. The form's default
    // button: Return on any of the form's buttons signs in while it can, and does nothing while
    // it cannot (the application's key rules keep that for forms).
    m_submit->setDefault(true);
    layout->addWidget(m_submit);

    // A server that answers slowly, or never, holds the sign-in: it can be given up here, or
    // with Escape anywhere in the form.
    m_cancel = new QPushButton(QStringLiteral("Cancel"), column);
    m_cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel Sign-In"));
    layout->addWidget(m_cancel);

    m_differentAccount = new QPushButton(QStringLiteral("Use a Different Account"), column);
    m_differentAccount->setObjectName(QStringLiteral("differentAccountButton"));
    m_differentAccount->setFlat(true);
    layout->addWidget(m_differentAccount);

    auto *footerRow = new QHBoxLayout;
    footerRow->setSpacing(6);
    m_lock = symbolLabel(QStringLiteral("signInFooterSymbol"), column);
    m_footer = secondary(plainLabel(QString(), QStringLiteral("signInFooter"), column));
    m_footer->setFont(captionFont(m_footer->font()));
    // One short line, centred with its lock: a wrapping label would take a narrow width here.
    m_footer->setWordWrap(false);
    footerRow->addStretch(1);
    footerRow->addWidget(m_lock, 0, Qt::AlignVCenter);
    footerRow->addWidget(m_footer);
    footerRow->addStretch(1);
    layout->addLayout(footerRow);

    // The column grows to its full width when there is room and is centred; the stretches
    // around it take what is left, and the whole centres vertically in the visible height.
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(32, 40, 32, 40);
    outer->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column, 1000);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    setWidget(content);
    CatalogTheme::showThrough(this);

    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % 12;
        drawSpinner();
    });

    // On a screen smaller than the form the field with the keyboard stays in view, wherever
    // the form's height settles (the window sized to the screen, an error line shown).
    for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::rangeChanged, this, &SignInView::revealFocus);

    connect(m_host, &QLineEdit::returnPressed, m_username, [this] { m_username->setFocus(); });
    connect(m_username, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, &SignInView::submit);
    connect(m_submit, &QPushButton::clicked, this, &SignInView::submit);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_store.cancelSignIn(); });
    connect(m_differentAccount, &QPushButton::clicked, this, [this] { startDetached(m_store.signOut()); });
    for (QLineEdit *edit : {m_host, m_username, m_password})
        connect(edit, &QLineEdit::textChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::loadingInitialChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::lastErrorChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::accountChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStore::storeChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::loginFocusRequestChanged, m_host, [this] { m_host->setFocus(); });
    // Each symbol in the colour of the words beside it, drawn again whenever their palette
    // changes (the appearance switched): from the palette they have once the change reached them.
    CatalogTheme::followPalette(m_error, [this] {
        paintSymbol(m_errorSymbol, QStringLiteral("exclamationmark.triangle.fill"),
                    m_error->palette().color(QPalette::WindowText));
    });
    CatalogTheme::followPalette(m_footer, [this] {
        paintSymbol(m_lock, QStringLiteral("lock"), m_footer->palette().color(QPalette::PlaceholderText));
    });
    CatalogTheme::followPalette(m_submit, [this] {
        if (m_spinnerTimer.isActive())
            drawSpinner();
    });
    updateState();
}

SignInView::~SignInView()
{
    // The typed password goes with the form.
    m_password->clear();
}

bool SignInView::canSubmit() const
{
    return !m_store.loadingInitial() && !m_host->text().isEmpty() && !m_username->text().isEmpty() &&
        !m_password->text().isEmpty();
}

void SignInView::submit()
{
    if (!canSubmit())
        return;
    startDetached(m_store.signIn(m_host->text(), m_username->text(), m_password->text()));
}

bool SignInView::isPlainHttpRemote(const QString &host)
{
    if (!host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return false;
    const QString name = QUrl(host).host();
    return name != QLatin1String("localhost") && name != QLatin1String("127.0.0.1") && name != QLatin1String("::1");
}

QString SignInView::footerText(bool tokenInFile)
{
    // Without a keychain the token lives in a file readable by this user only; the footer must
    // not claim a keychain that is not there.
    return tokenInFile ? QStringLiteral("Only the refresh token is stored, in a file only you can read.")
                       : QStringLiteral("Only the refresh token is stored in Keychain.");
}

void SignInView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    updateState();
    // The keyboard starts where there is something to type: the password when the server and
    // the user are already given.
    if (!focusWidget() || !isAncestorOf(focusWidget())) {
        QLineEdit *first = m_password;
        for (QLineEdit *field : {m_host, m_username})
            if (field->text().isEmpty()) {
                first = field;
                break;
            }
        first->setFocus();
    }
    revealFocus();
}

void SignInView::revealFocus()
{
    QWidget *focused = focusWidget();
    if (!focused || !widget() || !widget()->isAncestorOf(focused))
        return;
    // The whole field with its caption's gap around it (ensureWidgetVisible() would show only
    // a line edit's cursor).
    const QRect field(focused->mapTo(widget(), QPoint(0, 0)), focused->size());
    ensureVisible(field.center().x(), field.center().y(), field.width() / 2 + 8, field.height() / 2 + 8);
}

void SignInView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_store.isSigningIn()) {
        m_store.cancelSignIn();
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void SignInView::drawSpinner()
{
    // Twelve spokes, the leading one darkest, turning one spoke per tick.
    const qreal ratio = devicePixelRatioF();
    QPixmap frame(QSize(symbolSide, symbolSide) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(symbolSide / 2.0, symbolSide / 2.0);
    QColor color = m_submit->palette().color(QPalette::ButtonText);
    for (int spoke = 0; spoke < 12; ++spoke) {
        const int age = (m_spinnerStep - spoke + 12) % 12;
        color.setAlphaF(1.0 - age / 13.0);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(spoke * 30.0);
        painter.drawLine(QPointF(0, -symbolSide / 4.0), QPointF(0, -symbolSide / 2.0 + 1));
        painter.restore();
    }
    painter.end();
    m_submit->setIcon(QIcon(frame));
}

void SignInView::updateState()
{
    const bool loading = m_store.loadingInitial();
    m_submit->setText(loading ? QStringLiteral("Signing In…") : QStringLiteral("Sign In"));
    m_submit->setEnabled(canSubmit());
    if (loading && !m_spinnerTimer.isActive()) {
        m_spinnerTimer.start();
        drawSpinner();
    } else if (!loading && m_spinnerTimer.isActive()) {
        m_spinnerTimer.stop();
        m_submit->setIcon(QIcon());
    }
    m_plainHttpWarning->setVisible(isPlainHttpRemote(m_host->text()));
    const std::optional<QString> &error = m_store.lastError();
    m_error->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
    // Moving the focus away before the button hides keeps it in the form.
    const bool signingIn = m_store.isSigningIn();
    if (!signingIn && m_cancel->hasFocus())
        m_host->setFocus();
    m_cancel->setVisible(signingIn);
    m_differentAccount->setVisible(m_store.account().has_value());
    m_footer->setText(footerText(CatalogTokenPlacement::inFile(m_store)));
}

} // namespace tobrin
