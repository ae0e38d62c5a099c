/*
 * Lets tests look into a rendered book page and act on it as a user would. Questions about the
 * page are JavaScript probes sent through runInPage, which turns the asynchronous script callback
 * into a plain return value by spinning until it arrives. Probes with structured results return
 * JSON text that is parsed here. Clicks go the other way, as QTest mouse events at positions taken
 * from the page or from the contents list. Positions hold only for the current layout, so after a
 * resize or typography change laidOutAgain should succeed before they are read.
 */
#include "BookFixtures.h"

#include "reader/ReaderTOCView.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebView.h"

#include "support/RunTask.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin::test {

using namespace Qt::StringLiterals;

QVariant runInPage(ReaderWebView &view, const QString &script)
{
    std::optional<QVariant> value;
    view.runScript(script, [&](const QVariant &v) { value = v; });
    // EXPECT rather than ASSERT, since this function returns a value. After a timeout the test is
    // marked failed but goes on with an invalid QVariant, which callers read as an empty string or
    // false.
    EXPECT_TRUE(spinUntil([&] { return value.has_value(); }, std::chrono::seconds(10))) << script.toStdString();
    return value.value_or(QVariant());
}

namespace {

// A paragraph broken across columns has one client rect per fragment, so each is tested and the
// first visible one settles it. Rects inside an iframe are relative to that frame, hence the added
// outer.left. The one-pixel margin keeps out fragments that merely touch an edge: with a viewer
// from 0 to 800, a rect starting at 799 does not count. Only horizontal overlap is checked.
const QString shownParagraphsProbe = uR"((function () {
    var viewer = document.getElementById("viewer").getBoundingClientRect();
    var shown = [];
    document.querySelectorAll("#viewer iframe").forEach(function (frame) {
        var outer = frame.getBoundingClientRect();
        frame.contentDocument.querySelectorAll("p[id]").forEach(function (p) {
            var rects = p.getClientRects();
            for (var i = 0; i < rects.length; i++) {
                var left = outer.left + rects[i].left;
                var right = outer.left + rects[i].right;
                if (rects[i].height > 0 && right > viewer.left + 1 && left < viewer.right - 1) {
                    shown.push(Number(p.id.substr(1)));
                    return;
                }
            }
        });
    });
    return JSON.stringify(shown);
})())"_s;

} // namespace

QList<int> shownParagraphs(EpubReaderView &view)
{
    QList<int> shown;
    const QJsonArray numbers =
        QJsonDocument::fromJson(runInPage(*view.webView(), shownParagraphsProbe).toString().toUtf8()).array();
    for (const QJsonValue &number : numbers)
        shown << number.toInt();
    return shown;
}

std::string listed(const QList<int> &numbers)
{
    QStringList texts;
    for (int number : numbers)
        texts << QString::number(number);
    return texts.join(u' ').toStdString();
}

int paragraphOf(const QString &cfi)
{
    // For example, an address containing "[p12]" gives 12.
    static const QRegularExpression numbered(u"\\[p(\\d+)\\]"_s);
    const QRegularExpressionMatch match = numbered.match(cfi);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool placeShown(EpubReaderView &view, const QString &cfi)
{
    // The paragraph's own text, and the offset in it (none: its start).
    static const QRegularExpression place(u"\\[(p\\d+)\\](?:/1(?::(\\d+))?)?"_s);
    // "[p12]/1:40" yields the id p12 and offset 40; "[p12]" alone yields offset 0.
    const QRegularExpressionMatch match = place.match(cfi);
    if (!match.hasMatch())
        return false;
    // The range must span one character to have a box to measure, so an offset at the end is
    // pulled back: in a text of 50 characters, offset 50 measures character 49. A paragraph that
    // does not begin with a text node counts as not shown.
    const QString probe = uR"((function (id, offset) {
        var viewer = document.getElementById("viewer").getBoundingClientRect();
        var shown = false;
        document.querySelectorAll("#viewer iframe").forEach(function (frame) {
            var p = frame.contentDocument.getElementById(id);
            var text = p && p.firstChild;
            if (!text || text.nodeType !== Node.TEXT_NODE || !text.length) return;
            var at = Math.min(offset, text.length - 1);
            var range = frame.contentDocument.createRange();
            range.setStart(text, at);
            range.setEnd(text, at + 1);
            var outer = frame.getBoundingClientRect();
            Array.prototype.forEach.call(range.getClientRects(), function (rect) {
                var left = outer.left + rect.left;
                var right = outer.left + rect.right;
                if (rect.height > 0 && right > viewer.left + 1 && left < viewer.right - 1) shown = true;
            });
        });
        return shown;
    })("%1", %2))"_s.arg(match.captured(1))
                              .arg(match.captured(2).isEmpty() ? 0 : match.captured(2).toInt());
    return runInPage(*view.webView(), probe).toBool();
}

bool laidOutAgain(EpubReaderView &view, const std::function<bool()> &arrived, std::chrono::milliseconds deadline)
{
    // The cheap checks on the view's own state come first, so the page is asked for its size only
    // once they all pass. That question spins the event loop itself, so state may change
    // meanwhile.
    return spinUntil(
        [&] {
            const ReaderController &controller = view.controller();
            if (!arrived() || view.webView()->boundsSettling() || controller.moves().onItsWay() ||
                controller.moves().relayoutWanted())
                return false;
            const QString size =
                runInPage(*view.webView(), u"window.innerWidth + 'x' + window.innerHeight"_s).toString();
            const QSize viewSize = view.webView()->size();
            // The page may have asked for a relayout of its own while it answered.
            return size == u"%1x%2"_s.arg(viewSize.width()).arg(viewSize.height()) && !controller.moves().onItsWay();
        },
        deadline);
}

void clickInChapter(EpubReaderView &view, const QString &id)
{
    // Looks in the first iframe only. The box is converted from frame to page coordinates, and the
    // point lies 4 pixels in from the left edge, halfway down.
    const QString probe = uR"((function () {
        var frame = document.querySelector("#viewer iframe");
        var outer = frame.getBoundingClientRect();
        var box = frame.contentDocument.getElementById("%1").getBoundingClientRect();
        return JSON.stringify({ x: outer.left + box.left + 4, y: outer.top + box.top + box.height / 2 });
    })())"_s.arg(id);
    const QJsonObject box = QJsonDocument::fromJson(runInPage(*view.webView(), probe).toString().toUtf8()).object();
    // An id that isn't found makes the script throw, leaving nothing to parse and so an empty
    // object. ASSERT leaves only this helper; the calling test continues.
    ASSERT_FALSE(box.isEmpty()) << id.toStdString();
    const QPoint point(int(box.value(u"x"_s).toDouble()), int(box.value(u"y"_s).toDouble()));
    // Qt WebEngine handles input in a child widget, the view's focus proxy, so the events are sent
    // there.
    QWidget *page = view.webView()->focusProxy();
    QTest::mouseMove(page, point);
    QTest::mouseClick(page, Qt::LeftButton, {}, point);
}

void pickInContents(const QList<QAction *> &actions, EpubReaderView &view, const QString &label)
{
    QAction *contents = nullptr;
    for (QAction *action : actions) {
        if (action->text() == u"Contents"_s)
            contents = action;
    }
    ASSERT_NE(contents, nullptr);
    contents->trigger();
    ReaderTOCView *sheet = view.contentsSheet();
    ASSERT_NE(sheet, nullptr);
    QListView *list = sheet->listView();
    QModelIndex row;
    // The entry may appear only after the sheet opens, so the lookup is repeated. It compares the
    // whole label among top-level rows, and no match gives an invalid index.
    ASSERT_TRUE(spinUntil(
        [&] {
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly);
            row = found.value(0);
            return row.isValid() && list->isVisible();
        },
        std::chrono::seconds(10)));
    // visualRect is in viewport coordinates, so the click goes to the viewport, not the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
}

} // namespace tobrin::test
