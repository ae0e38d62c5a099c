/*
 * Builds both ends of a test TLS connection from PEM files under TOBRIN_TEST_TLS_DIR. The server
 * presents the same certificate that the client takes as its CA. A fixture that cannot be opened
 * or parsed throws here, rather than showing up later as a failed handshake.
 */
#include "TestTls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <stdexcept>

namespace tobrin::test {

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TOBRIN_TEST_TLS_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read the TLS fixture ") + name);
    return file.readAll();
}

QSslCertificate certificate()
{
    const QSslCertificate certificate(fixture("localhost-cert.pem"), QSsl::Pem);
    if (certificate.isNull())
        throw std::runtime_error("the TLS fixture's certificate does not parse");
    return certificate;
}

} // namespace

QSslConfiguration TestTls::server()
{
    // QSsl::Ec must match the file: a key of another algorithm parses as null.
    const QSslKey key(fixture("localhost-key.pem"), QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        throw std::runtime_error("the TLS fixture's key does not parse");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate());
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return configuration;
}

QSslConfiguration TestTls::trustingClient()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default CA list instead of adding to it.
    configuration.setCaCertificates({certificate()});
    return configuration;
}

} // namespace tobrin::test
