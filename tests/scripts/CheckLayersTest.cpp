// Runs scripts/check-layers.sh (the check the build runs) over a small source tree made in the
// test: one include planted where it may or may not go.

#include "support/FileTesting.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The exit code starts at -1, which no case expects, so a run that could not start, crashed or ran
// out of time fails the passing and the failing cases alike.
struct LayerCheck {
    int exitCode = -1;
    QString errors;
};

LayerCheck checkLayers(const QString &root)
{
    QProcess process;
    process.start(QStringLiteral(TOBRIN_CHECK_LAYERS), {root});
    // waitForFinished is also false when the script could not be started. The exit status is asked
    // as well, because the exit code of a crashed process means nothing.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// A tree whose every include keeps to the layers, one file in each.
void putLegalTree(const QString &root)
{
    // None of the quoted headers is written to the tree, so a pass has to rest on the folder an
    // include names, not on the header being found. "PdfReaderView.h" names no folder and stands
    // for a neighbour.
    const struct {
        const char *file;
        const char *includes;
    } files[] = {
        {"TobrinKit/support/Tasks.h", "#include <QObject>\n"},
        {"TobrinKit/sync/Outbox.cpp", "#include \"sync/Outbox.h\"\n#include \"server/Session.h\"\n"},
        {"TobrinUI/store/CatalogStore.cpp", "#include \"store/CatalogStore.h\"\n#include \"library/Cache.h\"\n"},
        {"TobrinUI/kit/CatalogTheme.cpp", "#include \"kit/CatalogTheme.h\"\n#include \"store/CatalogStore.h\"\n"},
        {"TobrinUI/browse/CatalogBookGrid.cpp", "#include \"kit/CatalogTheme.h\"\n#include <QWidget>\n"},
        {"TobrinUI/book/CatalogBookDetailView.cpp",
         "#include \"browse/CatalogBookCell.h\"\n#include \"kit/Formats.h\"\n"},
        {"TobrinUI/reader/ReaderWindow.cpp",
         "#include \"reader/epub/EpubReaderView.h\"\n#include \"kit/StoreTasks.h\"\n"},
        {"TobrinUI/reader/pdf/PdfReaderView.cpp", "#include \"PdfReaderView.h\"\n#include \"store/CatalogStore.h\"\n"},
        {"TobrinUI/shell/CatalogWindow.cpp",
         "#include \"book/CatalogBookDetailView.h\"\n#include \"reader/ReaderWindows.h\"\n#include "
         "\"browse/CatalogBookGrid.h\"\n"},
    };
    for (const auto &f : files)
        tobrin::test::put(root + u"/src/"_s + QLatin1String(f.file), QByteArray(f.includes));
}

TEST(LayerCheck, PassesTheLayersAndFailsAnIncludeThatLeavesThem)
{
    // A null `file` plants nothing: that case shows that the tree passes by itself, so a failure
    // in another one comes from its planted include. Direction matters: kit may include store, but
    // store may not include kit. Some refused headers, such as browse/Formats.h, have a file name
    // that is allowed under kit, so the folder has to decide.
    const struct {
        const char *name;
        const char *file; // under src/
        const char *include;
        bool passes;
    } cases[] = {
        {"the legal tree alone", nullptr, nullptr, true},
        {"a file beside this one", "TobrinUI/kit/FlowLayout.cpp", "#include \"FlowLayout.h\"", true},
        {"kit uses the store", "TobrinUI/kit/StoreTasks.cpp", "#include \"store/CatalogStore.h\"", true},
        {"book uses browse", "TobrinUI/book/CatalogStorageReport.cpp", "#include \"browse/CatalogBookCell.h\"", true},
        {"the reader uses the kit", "TobrinUI/reader/epub/EpubReaderView.cpp", "#include \"kit/SymbolIcons.h\"", true},
        {"the shell uses every screen", "TobrinUI/shell/CatalogScreens.cpp", "#include \"book/SignInView.h\"", true},
        {"the store uses the kit", "TobrinUI/store/CatalogRoute.cpp", "#include \"kit/Formats.h\"", false},
        {"the kit uses a screen", "TobrinUI/kit/CatalogPane.cpp", "#include \"browse/CatalogBookGrid.h\"", false},
        {"the kit uses the shell", "TobrinUI/kit/CatalogPane.cpp", "#include \"shell/CatalogWindow.h\"", false},
        {"browse uses book", "TobrinUI/browse/CatalogMenuItem.cpp", "#include \"book/CatalogElidedLabel.h\"", false},
        {"browse uses the shell", "TobrinUI/browse/CatalogBookActions.cpp", "#include \"shell/StoreTasks.h\"", false},
        {"book uses the reader", "TobrinUI/book/CatalogBookProgressPrompt.cpp",
         "#include \"reader/ReaderStateViews.h\"", false},
        {"the reader uses browse", "TobrinUI/reader/pdf/PdfPageView.cpp", "#include \"browse/Formats.h\"", false},
        {"the reader uses the shell", "TobrinUI/reader/ReaderWindows.cpp", "#include \"shell/WindowActivation.h\"",
         false},
        {"the core uses the windows", "TobrinKit/model/BookSummary.cpp", "#include \"store/CatalogStore.h\"", false},
        {"the core uses widgets", "TobrinKit/support/Clock.cpp", "#include <QWidget>", false},
        {"a folder in no layer", "TobrinUI/widgets/Badge.cpp", "#include \"kit/CatalogTheme.h\"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, removed at the end of its turn; a forbidden include left
        // over from one case would fail the ones after it.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        putLegalTree(root.path());
        if (c.file)
            tobrin::test::put(root.filePath(u"src/"_s + QLatin1String(c.file)), QByteArray(c.include) + '\n');

        const LayerCheck check = checkLayers(root.path());
        // A refusal must give exactly 1, so -1 from a run that broke down does not count as one.
        EXPECT_EQ(check.exitCode, c.passes ? 0 : 1) << check.errors.toStdString();
        // A pass must leave standard error empty. A refusal must begin with the planted file's
        // path from the root and a colon, as in "src/TobrinUI/kit/CatalogPane.cpp:", which also
        // shows that no legal file was reported before it.
        if (c.passes)
            EXPECT_TRUE(check.errors.isEmpty()) << check.errors.toStdString();
        else
            EXPECT_TRUE(check.errors.startsWith(u"src/"_s + QLatin1String(c.file) + u':'))
                << check.errors.toStdString();
    }
}

} // namespace
