#include "BookFixtures.h"

#include "reader/epub/ReaderWebView.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace tobrin::test {

QVariant runInPage(ReaderWebView &view, const QString &script)
{
    std::optional<QVariant> value;
    view.runScript(script, [&](const QVariant &v) { value = v; });
    EXPECT_TRUE(spinUntil([&] { return value.has_value(); }, std::chrono::seconds(10))) << script.toStdString();
    return value.value_or(QVariant());
}

} // namespace tobrin::test
