#pragma once

#include "support/EpubFixtures.h"

#include <QList>
#include <QString>
#include <QVariant>

class QAction;

#include <chrono>
#include <functional>
#include <string>

namespace tobrin {
class EpubReaderView;
class ReaderWebView;
} // namespace tobrin

namespace tobrin::test {

// Runs `script` in the reader page of `view` and returns its value (waiting up to ten seconds).
QVariant runInPage(ReaderWebView &view, const QString &script);

// The numbered paragraphs ("p1", "p2", …, as bookWithNumberedParagraphs makes them) of which
// some part is on screen, in order.
QList<int> shownParagraphs(EpubReaderView &view);
// The numbers as one line, for a failure's message.
std::string listed(const QList<int> &numbers);
// The numbered paragraph a place in the chapter stands in, from its address; 0 for none.
int paragraphOf(const QString &cfi);
// Whether the character a place in a numbered paragraph stands at is on screen; false for a
// place in no numbered paragraph.
bool placeShown(EpubReaderView &view, const QString &cfi);

// Waits until `arrived` holds (the view has its new size or typography) and the page has been
// laid out for it: the view's size has settled, the page has it, and nothing is on its way to
// the page.
bool laidOutAgain(EpubReaderView &view, const std::function<bool()> &arrived, std::chrono::milliseconds deadline);

// Picks the entry `label` of the contents of `view` as the user does: "Contents" among
// `actions` (a menu's), then a click on the entry in the sheet it opens.
void pickInContents(const QList<QAction *> &actions, EpubReaderView &view, const QString &label);

// Clicks the element `id` of the chapter shown, near its leading edge, as the user does.
void clickInChapter(EpubReaderView &view, const QString &id);

} // namespace tobrin::test
