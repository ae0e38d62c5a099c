#pragma once

#include "support/LocalHttpServer.h"

#include <vector>

namespace tobrin::test {

// Cover answers a hostile or broken server gives: far larger than any cover, with and without
// a length, and a page that is no picture under a picture's type.
struct HostileCover {
    const char *what;
    HttpResponse cover;
};

inline std::vector<HostileCover> hostileCovers()
{
    const QByteArray piece(64 * 1024, 'x');
    constexpr qint64 k100MB = 100'000'000;
    return {
        {"100 MB announced by its length", HttpResponse::repeated(piece, k100MB, true)},
        {"100 MB without a length", HttpResponse::repeated(piece, k100MB, false)},
        {"an error page that is no picture",
         HttpResponse::text(200, "<html><body>Service Unavailable</body></html>")
             .withHeader("Content-Type", "image/jpeg")},
    };
}

} // namespace tobrin::test
