// The reader page's moves: page turns, a jump to a share of the book, a click on the page, and
// the relayout for a new size or typography at the reader's anchor; each answered to the
// application once the page shows where it went.
(function (reader) {
  "use strict";

  var state = reader.page.state;
  var viewSize = reader.page.viewSize;
  var afterDraw = reader.page.afterDraw;
  var screens = reader.screens;
  var places = reader.places;
  var post = reader.bridge.post;

  // Set when the book library lays the page out for a new size.
  var resized = false;

  // Lays the book out again, for the page's size and typography now, at the reader's anchor;
  // null when nothing changed since it was laid out. The screens it shows are not reported: the
  // reader has not moved.
  function layOutAgain() {
    if (!state.rendition || !state.ready) return null;
    // A move answered a moment ago tells its screen only on the next frames: the book library's
    // queue holds that telling, and the anchor is read once it has run.
    return state.rendition.q.enqueue(function () {}).then(function () {
      // Before the reader's first screen is told (a start laid out for an older size), the place
      // shown stands for it, and stays the anchor through every relayout until the reader moves.
      var location = state.rendition.location;
      if (!state.anchor) state.anchor = location && location.start && location.start.cfi;
      var target = state.anchor;
      if (!target) return null;
      var laying = null;
      var sized = state.layoutSize === viewSize();
      state.layoutSize = viewSize();
      try {
        // For a new size the book library clears the page and shows `target` by itself.
        resized = false;
        state.rendition.resize(undefined, undefined, target);
        if (resized) {
          laying = state.rendition.q.enqueue(function () {});
        } else if (state.typographyMoved || !sized) {
          state.rendition.clear();
          laying = state.rendition.display(target);
        }
      } catch (e) {
        laying = null;
      }
      state.typographyMoved = false;
      if (!laying) return null;
      var number = ++state.relayouts;
      var placingsBefore = state.placings;
      state.relayingOut = true;
      // Placed before the chapter has stopped changing, the anchor may be held short of its place
      // or pushed off the screen; it is placed again until it is on screen.
      return laying.then(null, function () {}).then(function () {
        return reader.placing.placeAgain(target, function () { return state.placings === placingsBefore; });
      }).then(function () { endRelayout(number); });
    });
  }

  // A page turn, done once the book library has told the screen it went to. When the page's size
  // changed before it told it (within a frame of the turn), that screen was not taken; it is
  // still the reader's place, measured in the layout the turn was made in.
  function turned(turning) {
    return Promise.resolve(turning).then(function () {
      return state.rendition.q.enqueue(function () {});
    }).then(function () {
      var location = state.rendition.location;
      if (state.relayingOut || state.placing || !location || !location.start || !location.start.cfi) return;
      if (state.layoutSize !== null && state.layoutSize !== viewSize()) {
        var to = turnedTo || location.start.cfi;
        if (state.anchor !== to) reader.reports.keepForRelayout(to);
      }
    });
  }

  // The start of the screen the last turn went to, measured as soon as it was made, in the columns
  // it was made in. The book library tells that screen only later, laying the chapter out for the
  // page's size first: a size change that reached the page before the turn was made, or while it
  // was told, has it measured against another width, a part of a screen behind.
  var turnedTo = null;

  // The book library's turn forward, made in the columns the chapter is laid out in. The library
  // tells whether another column follows by the page's width now: when the window was widened
  // after the chapter was laid out, that width is too wide, and a turn from the screen before a
  // chapter's last went on to the next chapter, the last screen unread.
  function next() {
    var manager = state.rendition.manager;
    var container = manager.container;
    var delta = manager.layout.delta;
    var columns = manager.isPaginated && manager.settings.axis === "horizontal" && manager.settings.direction !== "rtl";
    if (state.layoutSize !== viewSize() && columns && manager.views.length && delta > 0 &&
        container.scrollLeft + 2 * delta <= container.scrollWidth) {
      manager.scrollBy(delta, 0, true);
      return null;
    }
    return manager.next();
  }

  // A page turn (forward or back), as the book library's own, measuring the screen it goes to.
  function turn(forward) {
    turnedTo = null;
    var turning = state.rendition.q.enqueue(function () {
      var going = forward ? next() : state.rendition.manager.prev();
      return Promise.resolve(going).then(function () {
        // A turn back into the chapter before goes to its last screen, which the book library
        // lays out for the page's size now and moves as the chapter settles (its faces load):
        // its last text keeps that screen at any size.
        turnedTo = !forward && going ? places.lastPlace() : places.shownScreenStart();
      });
    }).then(function () {
      return state.rendition.reportLocation();
    });
    return turned(turning);
  }

  // Makes `move` from a page laid out for its size now: a move asked before the relayout of a
  // new size would start from the old layout.
  function laidOut(move) {
    if (!state.ready || state.layoutSize === null || state.layoutSize === viewSize()) return move();
    return Promise.resolve(layOutAgain()).then(move);
  }

  function endRelayout(number) {
    if (!state.relayingOut || number !== state.relayouts) return;
    state.relayingOut = false;
    if (state.reportHeld) {
      state.reportHeld = false;
      reader.reports.report(state.rendition.currentLocation());
    }
  }

  // A jump the application asked for: where it lands is a place the page was put at.
  function goFraction(fraction) {
    state.placed = true;
    var share = Math.min(1, Math.max(0, fraction));
    var cfi = reader.reports.landingCfi(share);
    if (cfi) {
      state.pendingStart = null;
      state.startReached = true;
      return reader.placing.showPlace(cfi);
    }
    // Without the locations the jump lands at once on the spine's estimate, the chapter
    // holding the fraction, and is told as such; the place itself is reached once they are
    // known, unless the reader has moved on by then.
    state.pendingStart = share;
    state.startReached = true;
    var item = spineItemAt(share);
    return item ? reader.placing.showPlace(item.href) : null;
  }

  // The section of the reading order a fraction of the book falls in, by the spine alone.
  function spineItemAt(fraction) {
    var index = Math.min(state.book.spine.length - 1, Math.floor(fraction * state.book.spine.length));
    return state.book.spine.get(index);
  }

  // A click beside links turns the page at the outer quarters, and shows or hides the chrome in
  // between; a link follows itself wherever it lies.
  function pointer(x, y) {
    if (reader.links.linkClicked(x, y)) return null;
    var width = window.innerWidth || 1;
    if (x < width * 0.25) { reader.reports.readerMoved(); return turn(false); }
    if (x > width * 0.75) { reader.reports.readerMoved(); return turn(true); }
    post("chrome", { type: "toggle" });
    return null;
  }

  // The move on its way, answered once: when it has settled and been drawn, or when the book
  // library says it could not show where it went (its promise then never settles).
  var moveOnItsWay = null;

  function answerWhenDrawn(id, moving) {
    var move = { id: id, answered: false };
    moveOnItsWay = move;
    function answer() {
      if (move.answered) return;
      move.answered = true;
      if (moveOnItsWay === move) moveOnItsWay = null;
      afterDraw(function () { post("drawn", { move: id }); });
    }
    Promise.resolve(moving).then(answer, answer);
  }

  function displayFailed() {
    // The book library's promise of a display that failed never settles.
    endRelayout(state.relayouts);
    state.placing = false;
    screens.release();
    if (moveOnItsWay) {
      var move = moveOnItsWay;
      moveOnItsWay = null;
      move.answered = true;
      afterDraw(function () { post("drawn", { move: move.id }); });
    }
  }

  reader.moves = {
    noteResized: function () { resized = true; },
    layOutAgain: layOutAgain,
    laidOut: laidOut,
    turn: turn,
    goFraction: goFraction,
    spineItemAt: spineItemAt,
    pointer: pointer,
    answerWhenDrawn: answerWhenDrawn,
    displayFailed: displayFailed
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
