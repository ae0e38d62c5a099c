#pragma once

#include <QSslConfiguration>

namespace tobrin::test {

// The tests' own certificate for 127.0.0.1 and localhost (tests/support/tls): a server
// configuration that presents it, and a client configuration that trusts it and nothing else.
struct TestTls {
    static QSslConfiguration server();
    static QSslConfiguration trustingClient();
};

} // namespace tobrin::test
