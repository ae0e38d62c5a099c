#pragma once

#include "support/Json.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace tobrin {

// Who is signed in: a server origin (already normalised by VellacorOrigin::normalize) and the
// user name. Its identifier, the account key, separates the data of different accounts in every
// per-account store, so it is computed in exactly one place and nothing trims, folds case or
// escapes either part.
struct VellacorAccount {
    QUrl origin;
    QString username;

    // The account key: the origin's absolute text, one line feed, then the user name.
    QString id() const;

    // Derived forms of the account key, each over its UTF-8 bytes.
    // Standard Base64 (with "+", "/" and "=" fill, no line breaks): token file names.
    QString keyBase64() const;
    // 64-bit FNV-1a in lower-case hex without leading zeros: the thumbnail folder.
    QString keyFnv1aHex() const;
    // MD5 as 32 lower-case hex digits: reading-history, snapshot and credential files.
    QString keyMd5Hex() const;

    // {"origin": absolute text, "username": text}; both keys are required when reading.
    QJsonObject toJson() const;
    static VellacorAccount fromJson(const JsonReader &json);

    bool operator==(const VellacorAccount &) const = default;
};

size_t qHash(const VellacorAccount &account, size_t seed = 0) noexcept;

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3) of `bytes`.
quint64 fnv1a64(const QByteArray &bytes) noexcept;
// fnv1a64 of the text's UTF-8 bytes in lower-case hex without leading zeros (1 to 16 digits).
QString fnv1a64Hex(const QString &text);
// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits.
QString md5Hex(const QString &text);

} // namespace tobrin
