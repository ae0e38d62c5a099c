#include "ReaderScheme.h"

#include "ReaderWorkspace.h"

#include <QWebEngineUrlScheme>

namespace tobrin {

void registerReaderScheme()
{
    QWebEngineUrlScheme scheme(ReaderWorkspace::scheme().toLatin1());
    // tobrin-reader://book-<bookID>/<file>: each book is an origin of its own.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace tobrin
