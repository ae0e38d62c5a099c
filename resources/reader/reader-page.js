// What the parts of the reader page share: the book and its rendition, where the page stands in
// opening and laying the book out, and the page's size and frames. reader.js opens the book and
// sets them; the placing (reader-placing.js), the reports (reader-reports.js) and the moves
// (reader-moves.js) read and set them between them.
(function (reader) {
  "use strict";

  var state = {
    book: null,
    rendition: null,
    // Whether the page told the application it is ready (its first screen is shown).
    ready: false,
    // Whether the book's locations are known.
    locationsReady: false,
    // The page reports nothing until it stands where the reading stands: a first paint at the
    // start of the chapter holding the start fraction is not the reader's place, and reporting
    // it would hand that place to the other computers.
    startReached: false,
    // The fraction a place was estimated for from the spine, reached exactly once the book's
    // locations are known unless the reader moves first; null when none.
    pendingStart: null,
    // Whether the shown place is one the page was put at (its start, a jump) rather than one
    // the reader went to. Such a place is told as a landing: it is shown, never sent on.
    placed: true,
    // The size of the page the book was last laid out for ("width x height").
    laidOutSize: null,
    // The reader's own place: the start of the screen its last move, jump or start showed. Every
    // relayout lays the book out again at this place, never at the start of whatever screen the
    // new layout happened to show there, which begins earlier: each relayout would move the
    // reader back, and the moves would add up.
    anchor: null,
    // Whether a relayout is under way: the screens it shows are neither reported nor the anchor.
    relayingOut: false,
    // The size of the page the book is laid out for. Between a change of the page's size and its
    // relayout the book library tells screens of the old layout measured in the new size (a
    // scroll held to a narrower page), which are no place of the reader's; and once it has told
    // one, it takes the new size for laid out and would not lay the page out again by itself.
    layoutSize: null,
    // The number of the last relayout begun; one that ends late ends nothing begun after it.
    relayouts: 0,
    // Whether a report was held back while the page laid out again; made once it is done.
    reportHeld: false,
    // Whether the typography changed in a way that moves the text since the page was laid out.
    typographyMoved: false,
    // Whether a move to a place (a link, a contents entry, a jump, the start) is being placed:
    // the screen its first placement shows is no place of the reader's.
    placing: false,
    // The number of the last placing begun.
    placings: 0
  };

  function viewSize() {
    return window.innerWidth + "x" + window.innerHeight;
  }

  // Runs `then` once what the page shows now has been drawn: the callbacks of the next frame run
  // before its layout and paint, and a task they post only once those are done. A hidden page
  // draws nothing and answers at once.
  function afterDraw(then) {
    if (document.hidden) { window.setTimeout(then, 0); return; }
    window.requestAnimationFrame(function () { window.setTimeout(then, 0); });
  }

  reader.page = { state: state, viewSize: viewSize, afterDraw: afterDraw };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
