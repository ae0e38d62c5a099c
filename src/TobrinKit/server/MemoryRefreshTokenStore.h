#pragma once

#include "server/RefreshTokenStoring.h"

#include <QHash>
#include <QMutex>

namespace tobrin {

// Keeps tokens for the life of the object only. No operation throws.
class MemoryRefreshTokenStore final : public RefreshTokenStoring {
public:
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override;
    QCoro::Task<void> save(QString token, VellacorAccount account) override;
    QCoro::Task<void> removeToken(VellacorAccount account) override;

private:
    QMutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace tobrin
