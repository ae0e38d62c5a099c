#include "book/SignInView.h"

#include "shell/CatalogTheme.h"
#include "shell/StoreTasks.h"
#include "shell/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tobrin {

namespace {

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLineEdit *field(const QString &name, const QString &placeholder, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    return edit;
}

} // namespace

SignInView::SignInView(CatalogStore &store, const QString &host, const QString &username, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("signInView"));
    CatalogTheme::keepBackground(this);

    auto *column = new QWidget(this);
    column->setMaximumWidth(430);
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(22);

    auto *wordmark = new QLabel(column);
    wordmark->setPixmap(SymbolIcons::applicationIcon().pixmap(36, 36));
    wordmark->setAlignment(Qt::AlignCenter);
    wordmark->setAccessibleName(QStringLiteral("Tobrin"));
    layout->addWidget(wordmark);

    auto *heading = plainLabel(QStringLiteral("Sign in to your library"), QStringLiteral("signInHeading"), column);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *subheading =
        plainLabel(QStringLiteral("Use your Vellacor account"), QStringLiteral("signInSubheading"), column);
    subheading->setAlignment(Qt::AlignCenter);
    layout->addWidget(subheading);

    auto *card = new QWidget(column);
    auto *fields = new QVBoxLayout(card);
    fields->setSpacing(6);
    m_host = field(QStringLiteral("serverField"), QStringLiteral("https://books.example.org"), host, card);
    m_host->setAccessibleName(QStringLiteral("Server"));
    m_username = field(QStringLiteral("usernameField"), QStringLiteral("Username"), username, card);
    m_password = field(QStringLiteral("passwordField"), QStringLiteral("Password"), QString(), card);
    m_password->setEchoMode(QLineEdit::Password);
    m_plainHttpWarning = plainLabel(QStringLiteral("This address uses plain HTTP: your password is sent unencrypted."),
                                    QStringLiteral("plainHttpWarning"), card);
    fields->addWidget(plainLabel(QStringLiteral("Server"), QString(), card));
    fields->addWidget(m_host);
    fields->addWidget(m_plainHttpWarning);
    fields->addSpacing(8);
    fields->addWidget(plainLabel(QStringLiteral("Username"), QString(), card));
    fields->addWidget(m_username);
    fields->addSpacing(8);
    fields->addWidget(plainLabel(QStringLiteral("Password"), QString(), card));
    fields->addWidget(m_password);
    layout->addWidget(card);

    m_error = plainLabel(QString(), QStringLiteral("signInError"), column);
    CatalogTheme::tintText(m_error, QPalette::WindowText, &CatalogTheme::destructive);
    layout->addWidget(m_error);

    m_submit = new QPushButton(column);
    m_submit->setObjectName(QStringLiteral("signInButton"));
    m_submit->setDefault(true);
    layout->addWidget(m_submit);

    m_differentAccount = new QPushButton(QStringLiteral("Use a Different Account"), column);
    m_differentAccount->setObjectName(QStringLiteral("differentAccountButton"));
    m_differentAccount->setFlat(true);
    layout->addWidget(m_differentAccount);

    auto *footer = plainLabel(QStringLiteral("Only the refresh token is stored in Keychain."),
                              QStringLiteral("signInFooter"), column);
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 40, 32, 40);
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();

    connect(m_host, &QLineEdit::returnPressed, m_username, [this] { m_username->setFocus(); });
    connect(m_username, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, &SignInView::submit);
    connect(m_submit, &QPushButton::clicked, this, &SignInView::submit);
    connect(m_differentAccount, &QPushButton::clicked, this, [this] { startDetached(m_store.signOut()); });
    for (QLineEdit *edit : {m_host, m_username, m_password})
        connect(edit, &QLineEdit::textChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::loadingInitialChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::lastErrorChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::accountChanged, this, &SignInView::updateState);
    connect(&m_store, &CatalogStoreState::loginFocusRequestChanged, m_host, [this] { m_host->setFocus(); });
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

void SignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!focusWidget() || !isAncestorOf(focusWidget()))
        m_host->setFocus();
}

void SignInView::updateState()
{
    const bool loading = m_store.loadingInitial();
    m_submit->setText(loading ? QStringLiteral("Signing In…") : QStringLiteral("Sign In"));
    m_submit->setEnabled(canSubmit());
    m_plainHttpWarning->setVisible(isPlainHttpRemote(m_host->text()));
    const std::optional<QString> &error = m_store.lastError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_differentAccount->setVisible(m_store.account().has_value());
}

} // namespace tobrin
