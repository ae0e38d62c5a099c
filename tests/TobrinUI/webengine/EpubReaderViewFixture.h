#pragma once

// What the reader view's tests share: the view's fixture, the books of numbered paragraphs and
// growing chapters they open, and the clicks and probes they make in the page.

#include "reader/ReaderBottomBar.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderTOCModel.h"
#include "reader/ReaderTOCView.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderBookWork.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/OffThread.h"
#include "support/PreferenceStore.h"

#include "BookFixtures.h"
#include "EpubViewFixture.h"
#include "support/FakeBookBytes.h"
#include "support/RunTask.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tobrin::test {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A reader view on one book in a fresh cache folder, recording what it tells its host.
class EpubReaderViewTest : public EpubViewFixture {
public:
    static QByteArray longBook() { return test::makeEpub(u"urn:test"_s, u"Long Book"_s, {}, 4, 24); }

    // Waits for the next position report after `count` reports and returns its CFI.
    QString nextCfiAfter(size_t count)
    {
        EXPECT_TRUE(test::spinUntil([&] { return reports.size() > count; }, 20s));
        return reports.size() > count ? reports.back().cfi : QString();
    }

    // Runs `script` in the view's page and returns its value.
    static QVariant evaluate(EpubReaderView &view, const QString &script)
    {
        return test::runInPage(*view.webView(), script);
    }

    // The same, for a script giving JSON text.
    static QJsonObject evaluateJson(EpubReaderView &view, const QString &script)
    {
        return QJsonDocument::fromJson(evaluate(view, script).toString().toUtf8()).object();
    }

    bool waitUntilReady(EpubReaderView &view)
    {
        const bool settled = test::spinUntil([&] { return view.controller().isReady() || !errors.isEmpty(); }, 60s);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        return settled && errors.isEmpty();
    }
};

// Where an element of the chapter shown lies in the view: a point near its leading edge.
inline QPoint leadingPointOf(const QJsonObject &box)
{
    return QPoint(int(box.value(u"x"_s).toDouble()) + 4, int(box.value(u"y"_s).toDouble()));
}

// A click of the user's at `point` of the page.
inline void clickAt(QWidget *page, QPoint point)
{
    QTest::mouseMove(page, point);
    test::spinFor(std::chrono::milliseconds(50));
    QTest::mouseClick(page, Qt::LeftButton, {}, point);
}

inline const QString boxProbe = uR"((function (id) {
    var frame = document.querySelector("#viewer iframe");
    var outer = frame.getBoundingClientRect();
    var box = frame.contentDocument.getElementById(id).getBoundingClientRect();
    return JSON.stringify({ x: outer.left + box.left, y: outer.top + box.top + box.height / 2, width: window.innerWidth,
                            text: frame.contentDocument.body.textContent.length });
})("ID"))"_s;

// Whether the page has confirmed the text size the reader's settings now hold.
inline bool textSizeConfirmed(EpubReaderView &view)
{
    static const QRegularExpression scale(u"\"fontScale\":([0-9.eE+-]+)"_s);
    const QRegularExpressionMatch match = scale.match(view.controller().lastAppliedJSON().value_or(QString()));
    return match.hasMatch() && std::abs(match.captured(1).toDouble() - view.settings().fontScale()) < 1e-9;
}

// `count` numbered paragraphs ("p1", "p2", …) of lengths that vary, the first of them starting
// with `mark`, each with `markup` bytes of markup that shows nothing.
inline QString numberedParagraphs(int count, const QString &mark = {}, int markup = 0)
{
    const QString unseen = markup > 0 ? u" data-note=\"%1\""_s.arg(QString(markup, u'x')) : QString();
    QString text;
    text.reserve(qsizetype(count) * (200 + markup));
    for (int n = 1; n <= count; ++n) {
        text += u"<p id=\"p%1\"%3>%2Paragraph %1. "_s.arg(n).arg(n == 1 ? mark : QString(), unseen) +
            u"The story goes on a little further. "_s.repeated(1 + n % 7) + u"</p>\n"_s;
    }
    return text;
}

// A book of `chapters` whose contents (an NCX file) list `entries` (a label and an address each),
// with `pictures` (PNG entries) listed in its package besides.
inline QByteArray bookWithContents(const QList<test::FixtureChapter> &chapters,
                                   const QList<std::pair<QString, QString>> &entries,
                                   const QList<test::ZipPart> &pictures = {})
{
    QString points;
    int order = 0;
    for (const auto &[label, href] : entries) {
        ++order;
        points += u"<navPoint id=\"n%1\" playOrder=\"%1\"><navLabel><text>%2</text></navLabel>"
                  "<content src=\"%3\"/></navPoint>\n"_s.arg(order)
                      .arg(label, href);
    }
    const QByteArray ncx = (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                            "<head></head><docTitle><text>Places</text></docTitle>\n<navMap>\n"_s +
                            points + u"</navMap>\n</ncx>\n"_s)
                               .toUtf8();
    QList<test::ZipPart> parts = test::fixtureBookEntries(chapters, ncx);
    QByteArray items;
    for (qsizetype n = 0; n < pictures.size(); ++n) {
        const QString href = pictures[n].name.mid(pictures[n].name.indexOf(u'/') + 1);
        items += u"<item id=\"picture-%1\" href=\"%2\" media-type=\"image/png\"/>\n"_s.arg(n + 1).arg(href).toUtf8();
    }
    for (test::ZipPart &part : parts) {
        part.deflate = part.name.endsWith(u".xhtml"_s);
        if (part.name == u"OEBPS/content.opf"_s)
            part.data.replace("</manifest>", items + "</manifest>");
    }
    parts += pictures;
    return test::makeZip(parts);
}

// A picture of `size` as PNG bytes: noise, so that it packs to about its pixels' size and takes
// its time to read and decode.
inline QByteArray pictureBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 2463534242u;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = 0xff000000u | (state & 0xffffffu);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// A book whose chapter 2 changes its layout after its first one: its style lays each of its
// `paragraphs` numbered paragraphs out only once it nears the screen (until then it stands a pixel
// high), and `pictures` of the book's own stand between them, given no size (every third a large
// one). Chapter 1 links to the last paragraph ("to-last"), and the contents lead there ("The last
// words").
inline QByteArray bookOfGrowingChapter(int paragraphs, int pictures)
{
    const QString toLast = u"chapter-2.xhtml#p%1"_s.arg(paragraphs);
    const QString chapterOne =
        u"<h1>Chapter 1</h1>\n<p><a id=\"to-last\" href=\"%1\">To the last words</a></p>\n"_s.arg(toLast) +
        u"<p>Chapter 1 is short.</p>\n"_s.repeated(10);
    QString chapterTwo = u"<h1>Chapter 2</h1>\n"_s;
    QList<test::ZipPart> more;
    const QStringList numbered = numberedParagraphs(paragraphs).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype n = 0; n < numbered.size(); ++n) {
        chapterTwo += numbered[n] + u'\n';
        if ((n + 1) * pictures / numbered.size() > n * pictures / numbered.size()) {
            const QString name = u"pictures/picture-%1.png"_s.arg(more.size() + 1);
            chapterTwo += u"<p><img src=\"%1\" alt=\"\"/></p>\n"_s.arg(name);
            more.append(test::ZipPart(u"OEBPS/"_s + name,
                                      pictureBytes(more.size() % 3 == 0 ? QSize(1600, 1200) : QSize(320, 240))));
        }
    }
    QByteArray chapterTwoDocument = test::chapterDocument(u"Chapter 2"_s, chapterTwo);
    chapterTwoDocument.replace(
        "</title>", "</title><style>p { content-visibility: auto; contain-intrinsic-size: auto 1px; }</style>");
    return bookWithContents(
        {
            {u"chapter-1.xhtml"_s, test::chapterDocument(u"Chapter 1"_s, chapterOne)},
            {u"chapter-2.xhtml"_s, chapterTwoDocument},
        },
        {
            {u"Chapter 1"_s, u"chapter-1.xhtml"_s},
            {u"Chapter 2"_s, u"chapter-2.xhtml"_s},
            {u"The last words"_s, toLast},
        },
        more);
}

inline bool shows(const ReaderController &controller, const QString &file)
{
    return controller.currentHref().value_or(QString()).contains(file);
}

// Clicks the link `id` of the chapter shown, as the user does.
inline void clickLink(EpubReaderView &view, const QString &id)
{
    const QJsonObject box =
        QJsonDocument::fromJson(
            test::runInPage(*view.webView(), QString(boxProbe).replace(u"ID"_s, id)).toString().toUtf8())
            .object();
    ASSERT_FALSE(box.isEmpty()) << id.toStdString();
    clickAt(view.webView()->focusProxy(), leadingPointOf(box));
}

} // namespace tobrin::test
