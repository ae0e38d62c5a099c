// Placing a place the reader is taken to (a link, a contents entry, a jump, the start) and
// keeping a place through a relayout: the book library shows a place on the first layout of its
// chapter, which changes as the chapter's pictures, sheets and fonts come in; a place is placed
// again until its chapter has stopped changing with the place on the screen shown.
(function (reader) {
  "use strict";

  var state = reader.page.state;
  var viewSize = reader.page.viewSize;
  var afterDraw = reader.page.afterDraw;
  var screens = reader.screens;
  var places = reader.places;

  // The chapters shown, each with its document.
  function shownViews() {
    var views = state.rendition.manager && state.rendition.manager.views ? state.rendition.manager.views.all() : [];
    return views.filter(function (view) { return view.displayed && view.iframe && view.document && view.contents; });
  }

  // Whether a chapter shown still waits for something that sizes its text: a picture, a style
  // sheet (the document is complete once its pictures and sheets are in, loaded or failed) or a
  // font.
  function stillLoading(view) {
    var doc = view.document;
    if (doc.readyState !== "complete") return true;
    if (doc.fonts && doc.fonts.status === "loading") return true;
    var images = doc.images;
    for (var i = 0; i < images.length; i++) {
      if (!images[i].complete) return true;
    }
    return false;
  }

  // How long a place waits for its chapter's pictures, sheets and fonts, and how often it looks:
  // one that never comes in holds no move for ever, the place is then placed at the measure the
  // chapter has.
  var LOADS_WAIT_MS = 20000;
  var LOADS_LOOK_MS = 40;

  // Settles once the chapters shown have all they load and what came in has been laid out and
  // drawn, or when `current` says a newer place was asked for.
  function chapterSettled(current) {
    var waited = 0;
    return new Promise(function (resolve) {
      (function look() {
        if (!current() || waited >= LOADS_WAIT_MS || !shownViews().some(stillLoading)) {
          afterDraw(resolve);
          return;
        }
        waited += LOADS_LOOK_MS;
        window.setTimeout(look, LOADS_LOOK_MS);
      })();
    });
  }

  // The size of the text of the chapters shown, as laid out now.
  function chapterMeasure() {
    return shownViews().map(function (view) {
      try {
        return view.section.index + ":" + view.contents.textWidth() + "x" + view.contents.textHeight();
      } catch (e) {
        return view.section.index + ":?";
      }
    }).join(" ");
  }

  // Whether `target` (a place's CFI, or an address, with or without a fragment) lies on the
  // screen shown: the book library puts a place on the screen where its element's or its
  // text's box begins. True when that cannot be told (an address without a fragment, a target
  // that names nothing in the chapter): the chapter's size alone then says whether it moved.
  function targetOnScreen(target) {
    var index = -1;
    var name = null;
    try {
      if (typeof target !== "string") return true;
      if (new ePub.CFI().isCfiString(target)) {
        index = new ePub.CFI(target).spinePos;
      } else {
        var hash = target.indexOf("#");
        if (hash < 0) return true;
        name = target.substring(hash + 1);
        var section = state.book.spine.get(target);
        if (!section) return true;
        index = section.index;
      }
    } catch (e) {
      return true;
    }
    var view = shownViews().filter(function (shown) { return shown.section.index === index; })[0];
    if (!view) return false;
    try {
      var found = name !== null ? !!view.document.getElementById(name) : !!new ePub.CFI(target).toRange(view.document);
      if (!found) return true;
      var left = view.iframe.getBoundingClientRect().left + view.contents.locationOf(target).left;
      var screen = state.rendition.manager.container.getBoundingClientRect();
      return left >= screen.left - 1 && left < screen.right - 1;
    } catch (e) {
      return true;
    }
  }

  // Whether the chapter of `target` (a place's CFI, or an address) is the one shown.
  function sectionShown(target) {
    try {
      var index = new ePub.CFI().isCfiString(target) ? new ePub.CFI(target).spinePos : state.book.spine.get(target).index;
      return shownViews().some(function (view) { return view.section.index === index; });
    } catch (e) {
      return false;
    }
  }

  // How often a place is placed again as its chapter changes under it: a chapter that never
  // stops changing ends placed at its last measure.
  var PLACINGS_AT_MOST = 8;

  // Places `target` again once its chapter has all it loads, and again each time the chapter's
  // size changed since it was placed or the target is not on the screen shown: the book library
  // widens a chapter only frames after its first layout, so a place past that first measure is
  // held to its last screen; and a chapter may lay its parts out only as they near the screen
  // (as a book's style may ask), so the parts laid out around a place placed on the first layout
  // push it off the screen. Done once the screen it shows has been told, a frame after it
  // settles, with the target on it and the chapter no longer changing. Not when a place was asked for since (`current` says
  // whether none was): that one is shown after this one's first placement, and placing this one
  // again would cover it — a jump that came while the opening placed its start would be lost.
  function placeAgain(target, current) {
    var rounds = 0;
    var placedAt = null;
    function place() {
      return chapterSettled(current).then(function () {
        if (!current()) return null;
        var measure = chapterMeasure();
        if (placedAt !== null && measure === placedAt && targetOnScreen(target)) return null;
        if (rounds >= PLACINGS_AT_MOST) return null;
        ++rounds;
        shownViews().forEach(function (view) {
          try {
            view.expand();
          } catch (e) { /* the book library measures it again itself */ }
        });
        placedAt = measure;
        return state.rendition.display(target).then(null, function () {}).then(function () {
          return state.rendition.q.enqueue(function () {});
        }).then(place);
      });
    }
    return place().then(null, function () {}).then(function () {
      return state.rendition.q.enqueue(function () {});
    });
  }

  // Shows `target` for a move to a place: placed once, and again until its chapter has stopped
  // changing with the target on screen; then that screen is the anchor and is told. Rejects as
  // the book library's display does.
  function showPlace(target) {
    if (!target) return state.rendition.display(target);
    var number = ++state.placings;
    state.placing = true;
    // Nothing is drawn of a chapter laid out for the place until the place is on screen.
    if (!sectionShown(target)) screens.hold();
    var shown = state.rendition.display(target);
    return shown.then(function () {
      target = places.textPlaceOf(target);
      if (!targetOnScreen(target)) screens.hold();
      return placeAgain(target, function () { return number === state.placings; });
    }).then(function () {
      endPlacing(number, target);
    }, function (error) {
      endPlacing(number, target);
      throw error;
    });
  }

  function endPlacing(number, target) {
    if (number === state.placings) screens.release();
    if (!state.placing || number !== state.placings) return;
    state.placing = false;
    var location = state.rendition.location;
    if (!location || !location.start) return;
    // A size changed meanwhile: the screen shown is measured against a layout that is no
    // longer the page's. The place the reader went to is the anchor, and the screen the
    // relayout shows it on is told.
    if (state.layoutSize !== null && state.layoutSize !== viewSize()) {
      reader.reports.keepForRelayout(target);
      return;
    }
    // A move that did not reach its target shows no place of the reader's: it is neither the
    // anchor nor told.
    if (!targetOnScreen(target) || !places.textLaidOut(target)) return;
    reader.reports.relocated(location);
  }

  reader.placing = {
    shownViews: shownViews,
    targetOnScreen: targetOnScreen,
    placeAgain: placeAgain,
    showPlace: showPlace
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
