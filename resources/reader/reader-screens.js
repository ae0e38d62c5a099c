// What the reader page shows as the book's screens: a chapter fills as many screens as its text
// does, and a place on its way is not drawn until it is placed.
(function (reader) {
  "use strict";

  // The book library counts a chapter's screens from the box around everything the chapter lays
  // out, so what its style hangs out of the text (a drop cap or a paragraph pulled into the
  // margin by a negative margin, a float pulled out on the right, a mark hung beside a line)
  // widened that box past the last column and made a screen holding nothing of the chapter. The
  // width is taken instead from the columns the chapter's boxes lie in: each box counts in the
  // column whose text it overlaps most, and one that overlaps none (a mark hung wholly in the
  // margin) in none; what is left of it hangs. A chapter that hangs nothing out is measured as
  // the book library measures it.
  function filledWidth(contents, libraryWidth) {
    var body = contents.content || contents.document.body;
    var style = body.ownerDocument.defaultView.getComputedStyle(body);
    var columnWidth = parseFloat(style.columnWidth);
    // Only a chapter laid out in columns across the page.
    if (!(columnWidth > 0) || String(style.writingMode).indexOf("vertical") === 0) return libraryWidth;
    var gap = parseFloat(style.columnGap) || 0;
    var paddingLeft = parseFloat(style.paddingLeft) || 0;
    var paddingRight = parseFloat(style.paddingRight) || 0;
    var available = body.clientWidth - paddingLeft - paddingRight;
    if (!(available > 0)) return libraryWidth;
    // The columns as the engine lays them out: as many of `columnWidth` as fit, widened to fill.
    var perRow = Math.max(1, Math.floor((available + gap) / (columnWidth + gap)));
    var used = (available + gap) / perRow - gap;
    var pitch = used + gap;
    var rtl = style.direction === "rtl";
    var box = body.getBoundingClientRect();
    var start = rtl ? box.right - body.clientLeft - paddingRight : box.left + body.clientLeft + paddingLeft;
    // How far along the columns' run a box begins and ends.
    function span(rect) {
      if (rtl) return { from: start - rect.right, to: start - rect.left };
      return { from: rect.left - start, to: rect.right - start };
    }
    // The column a box overlaps most, or -1.
    function columnOf(rect) {
      var along = span(rect);
      var best = -1;
      var most = 0;
      for (var k = Math.max(0, Math.floor(along.from / pitch)); k * pitch < along.to; ++k) {
        var overlap = Math.min(along.to, k * pitch + used) - Math.max(along.from, k * pitch);
        if (overlap > most) {
          most = overlap;
          best = k;
        }
      }
      return best;
    }
    var doc = body.ownerDocument;
    var range = doc.createRange();
    range.selectNodeContents(body);
    var bounds = span(range.getBoundingClientRect());
    // No box can lie past the column the whole box ends in.
    var furthest = Math.floor(Math.max(0, bounds.to - 0.5) / pitch);
    var hangs = bounds.from < -0.5 || bounds.to - furthest * pitch > used + 0.5;
    if (!hangs) return libraryWidth;
    // The boxes of the chapter's elements and text from its end backwards, where its last
    // column's are, until one lies in the furthest column (in a long chapter, after a few).
    var last = -1;
    var walker = doc.createTreeWalker(body, 0x1 | 0x4); // elements and text
    while (walker.lastChild()) { /* down to the chapter's last node */ }
    for (var node = walker.currentNode; node && node !== body && last < furthest; node = walker.previousNode()) {
      if (node.nodeType === 3) range.selectNodeContents(node);
      var rects = node.nodeType === 3 ? range.getClientRects() : node.getClientRects();
      for (var i = 0; i < rects.length; ++i) {
        if (rects[i].width > 0 && rects[i].height > 0) last = Math.max(last, columnOf(rects[i]));
      }
    }
    if (last < 0) return libraryWidth;
    // The columns' run with the body's own padding, borders and margins, as the library adds them.
    var around = 0;
    ["paddingLeft", "paddingRight", "marginLeft", "marginRight", "borderLeftWidth", "borderRightWidth"].forEach(
      function (name) { around += parseFloat(style[name]) || 0; });
    return Math.min(libraryWidth, Math.round((last + 1) * pitch - gap + around));
  }

  function countScreensByText() {
    var Contents = window.ePub && window.ePub.Contents;
    if (!Contents || Contents.prototype.tobrinFilledWidth) return;
    var libraryTextWidth = Contents.prototype.textWidth;
    Contents.prototype.tobrinFilledWidth = true;
    Contents.prototype.textWidth = function () {
      var width = libraryTextWidth.apply(this, arguments);
      try {
        return filledWidth(this, width);
      } catch (e) {
        return width;
      }
    };
  }

  // A place on its way (a link, a contents entry, a jump) is drawn only once it is placed: the
  // first layout of its chapter is often narrower than the chapter turns out, and the screen the
  // book library shows there, short of the place, was drawn for some frames before the place's.
  // Meanwhile a cover of the page's own colour lies over the book. The chapter under it stays
  // laid out and drawn as it is (the book library makes its frames visible itself, and a frame
  // the engine counts as hidden may not be laid out again as it changes).
  var cover = null;

  function holdScreen() {
    if (!cover) {
      cover = document.createElement("div");
      cover.id = "tobrin-screen-cover";
      cover.setAttribute("style", "position: absolute; top: 0; bottom: 0; left: 0; right: 0; z-index: 1; " +
                                  "background: var(--page, #f5f3ef); display: none;");
      document.body.appendChild(cover);
    }
    cover.style.display = "block";
  }

  function releaseScreen() {
    if (cover) cover.style.display = "none";
  }

  countScreensByText();

  reader.screens = {
    hold: holdScreen,
    release: releaseScreen
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
