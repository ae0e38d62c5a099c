/*
 * Builds the account key from origin and user name, derives its Base64, FNV-1a and MD5 forms, and
 * converts the account to and from JSON. The derived forms all start from id(), so changing its
 * text changes every name built from them.
 */
#include "model/VellacorAccount.h"

#include <QCryptographicHash>

namespace tobrin {

namespace {

const QString kOriginKey = QStringLiteral("origin");
const QString kUsernameKey = QStringLiteral("username");

} // namespace

QString VellacorAccount::id() const
{
    // Without the line feed, two different pairs could join into the same text.
    return origin.toString(QUrl::FullyEncoded) + QLatin1Char('\n') + username;
}

QString VellacorAccount::keyBase64() const
{
    return QString::fromLatin1(id().toUtf8().toBase64());
}

QString VellacorAccount::keyFnv1aHex() const
{
    return fnv1a64Hex(id());
}

QString VellacorAccount::keyMd5Hex() const
{
    return md5Hex(id());
}

QJsonObject VellacorAccount::toJson() const
{
    JsonWriter writer;
    writer.set(kOriginKey, origin.toString(QUrl::FullyEncoded));
    writer.set(kUsernameKey, username);
    return writer.object();
}

VellacorAccount VellacorAccount::fromJson(const JsonReader &json)
{
    const JsonReader originValue = json[kOriginKey];
    const QString originText = originValue.toString();
    // Strict mode makes malformed text invalid instead of correcting it.
    const QUrl url(originText, QUrl::StrictMode);
    if (originText.isEmpty() || !url.isValid())
        originValue.fail(QStringLiteral("Expected a URL"));
    return VellacorAccount{url, json.string(kUsernameKey)};
}

size_t qHash(const VellacorAccount &account, size_t seed) noexcept
{
    return qHashMulti(seed, account.origin, account.username);
}

quint64 fnv1a64(const QByteArray &bytes) noexcept
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // By way of quint8, because a signed char such as 0xE9 would otherwise set the upper 56
        // bits as well.
        hash ^= quint64(quint8(byte));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString fnv1a64Hex(const QString &text)
{
    return QString::number(fnv1a64(text.toUtf8()), 16);
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace tobrin
