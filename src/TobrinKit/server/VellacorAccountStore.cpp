/*
 * Maps one signed-in account to two preference keys and back, with the checks made on reading, not
 * on writing. load() normalizes the origin again and trims the name, so an unusable stored value
 * reads as no account. The legacy keys feed the sign-in form until save() drops them.
 */
#include "server/VellacorAccountStore.h"

#include "server/VellacorOrigin.h"

namespace tobrin {

VellacorAccountStore::VellacorAccountStore(std::shared_ptr<PreferenceStore> defaults)
    : m_defaults(std::move(defaults))
{
}

std::shared_ptr<VellacorAccountStore> VellacorAccountStore::standard()
{
    // Built once, on the first call, even if threads race; later callers share this instance.
    static const auto store = std::make_shared<VellacorAccountStore>(PreferenceStore::standard());
    return store;
}

std::optional<VellacorAccount> VellacorAccountStore::load() const
{
    const std::optional<QString> originText = m_defaults->stringValue(originKey());
    if (!originText)
        return std::nullopt;
    std::optional<QUrl> origin = VellacorOrigin::normalize(*originText);
    if (!origin)
        return std::nullopt;
    const std::optional<QString> storedName = m_defaults->stringValue(usernameKey());
    if (!storedName)
        return std::nullopt;
    // A stored "  anna " loads as "anna"; one of only spaces counts as no account.
    QString username = storedName->trimmed();
    if (username.isEmpty())
        return std::nullopt;
    return VellacorAccount{std::move(*origin), std::move(username)};
}

void VellacorAccountStore::save(const VellacorAccount &account)
{
    // The same text as the origin part of the account key.
    m_defaults->setString(originKey(), account.origin.toString(QUrl::FullyEncoded));
    m_defaults->setString(usernameKey(), account.username);
    // Comes last, so the old prefill values go only after both new ones are set.
    clearLegacy();
}

void VellacorAccountStore::clearLegacy()
{
    m_defaults->remove(legacyHostKey());
    m_defaults->remove(legacyUsernameKey());
    m_defaults->remove(legacyPasswordKey());
}

void VellacorAccountStore::clearAccount()
{
    // Without the origin load() already answers nullopt, whatever the name key holds.
    m_defaults->remove(originKey());
    m_defaults->remove(usernameKey());
}

VellacorLoginPrefill VellacorAccountStore::legacyPrefillAndDiscardPassword()
{
    // Passed on as stored, neither normalized nor trimmed.
    VellacorLoginPrefill prefill{m_defaults->stringValue(legacyHostKey()).value_or(QString()),
                                 m_defaults->stringValue(legacyUsernameKey()).value_or(QString())};
    // Removed without being read: the old password must not pass through this process.
    m_defaults->remove(legacyPasswordKey());
    return prefill;
}

} // namespace tobrin
