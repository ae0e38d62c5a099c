#pragma once

#include "support/Keychain.h"
#include "support/UserFacingError.h"

#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// A keychain failure. The message names the keychain's error code or says that the stored
// item is not text; it never holds the item's data.
class KeychainError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        status,      // the keychain refused: its status and QtKeychain error code
        invalidData, // the item is not UTF-8 text
    };

    // From a failed outcome; its data, if any, is not kept.
    static KeychainError status(const KeychainOutcome &outcome);
    static KeychainError invalidData();

    Kind kind() const { return m_kind; }
    // The keychain's status and error code for `status`; ok and 0 for `invalidData`.
    KeychainStatus keychainStatus() const { return m_status; }
    int errorCode() const { return m_errorCode; }
    // The keychain is not available to this process at all.
    bool isNoKeychain() const { return m_kind == Kind::status && m_status == KeychainStatus::noBackend; }

    // "Keychain error " and the code, or "The saved Vellacor token is invalid."
    QString message() const override;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const KeychainError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_errorCode == other.m_errorCode;
    }

private:
    KeychainError(Kind kind, KeychainStatus status, int errorCode);

    Kind m_kind;
    KeychainStatus m_status;
    int m_errorCode;
    std::string m_what;
};

} // namespace tobrin
