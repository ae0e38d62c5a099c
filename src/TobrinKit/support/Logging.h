#pragma once

#include <QLoggingCategory>

// The application's logging categories. Each logs warnings and above by default; the rest is
// switched on with QT_LOGGING_RULES (for example "tobrin.*.debug=true").
//
// Nothing logged may carry a secret: no password, token, sync key or Authorization header, and
// no URL with credentials in it. Log what happened and to which account or book, never what
// was sent.
Q_DECLARE_LOGGING_CATEGORY(lcServer) // tobrin.server: sign-in, renewal, requests
Q_DECLARE_LOGGING_CATEGORY(lcCache)  // tobrin.cache: the catalogue cache and thumbnails
Q_DECLARE_LOGGING_CATEGORY(lcBooks)  // tobrin.books: downloaded books, pins, reading history
Q_DECLARE_LOGGING_CATEGORY(lcSync)   // tobrin.sync: the outbox, snapshots and progress delivery
Q_DECLARE_LOGGING_CATEGORY(lcApp)    // tobrin.app: start-up, the one running instance, own folders
// tobrin.store: the catalogue store's page requests and their failures, one line each, so that a
// list asking again and again shows at a glance.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
// tobrin.reader: what the EPUB reader page caught and got past (it shows the reader nothing).
Q_DECLARE_LOGGING_CATEGORY(lcReaderPage)

#include <QString>

#include <exception>

namespace tobrin {

// A failure as a log line shows it: the exception's own message (an error text, which never
// holds a secret), or "unknown failure" for anything that is not a std::exception.
QString loggedFailure(const std::exception_ptr &failure);

} // namespace tobrin
