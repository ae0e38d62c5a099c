#pragma once

#include "support/UserFacingError.h"

#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// A refusal of the KOReader-sync endpoint: it did not take this device's KOReader-sync user
// name and key (HTTP 401, or 403 while the account's sync is switched off). It is no failure of
// the Vellacor session, whose sign-in may be fine: positions still reach the server's own
// progress interface, and the text says so rather than asking for a new sign-in.
class KOSyncError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        refused,
    };

    // `status`: the HTTP status the endpoint answered.
    static KOSyncError refused(int status) { return KOSyncError(Kind::refused, status); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

    // The text of a refusal, for a window that tells of one it did not catch itself (a check
    // goes on past it): "KOReader sync refused this device’s sign-in; positions still go to
    // Vellacor."
    static QString refusedText();

    QString message() const override;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const KOSyncError &other) const { return m_kind == other.m_kind && m_status == other.m_status; }

private:
    KOSyncError(Kind kind, int status);

    Kind m_kind;
    int m_status;
    std::string m_what;
};

} // namespace tobrin
