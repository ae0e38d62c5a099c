#pragma once

#include "support/EpubFixtures.h"

#include <QString>
#include <QVariant>

namespace tobrin {
class ReaderWebView;
}

namespace tobrin::test {

// Runs `script` in the reader page of `view` and returns its value (waiting up to ten seconds).
QVariant runInPage(ReaderWebView &view, const QString &script);

} // namespace tobrin::test
