// The reader page's places on the screen: the first character a screen shows, and where a place's
// text is laid out. The book library measures places by words and boxes; these measure them by
// the characters the reader sees.
(function (reader) {
  "use strict";

  var book = null;
  var rendition = null;
  var shownViews = function () { return []; };

  // The one chapter shown; null when none, or more than one, is.
  function onlyView() {
    var views = shownViews();
    return views.length === 1 ? views[0] : null;
  }

  // Where the screen shown begins in `view`'s chapter, from the chapter's left edge.
  function screenLeft(view) {
    return rendition.manager.container.getBoundingClientRect().left - view.iframe.getBoundingClientRect().left;
  }

  // The place of the first character on the screen shown, from `told`, the start the book
  // library tells for it. The book library finds that start by the words of the first text that
  // reaches the screen, and loses some of them (a text's second word, the words after a space it
  // begins with): where the screen begins at one of those, it tells the text's first word, on the
  // screen before, and a relayout at that place would show that screen. `told` as it is when the
  // screen holds no text.
  function screenStart(told) {
    try {
      var view = onlyView();
      var range = view ? new ePub.CFI(told).toRange(view.document) : null;
      if (!range || range.startContainer.nodeType !== Node.TEXT_NODE) return told;
      var doc = view.document;
      var start = screenLeft(view);
      var end = start + rendition.manager.layout.delta;
      // The text told is the first to reach the screen; a character of it, or of a text after
      // it, begins the screen.
      var walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      walker.currentNode = range.startContainer;
      var probe = doc.createRange();
      var leftOf = function (node, at) {
        probe.setStart(node, at);
        probe.setEnd(node, at + 1);
        var box = probe.getBoundingClientRect();
        return box.width || box.height ? box.left : null;
      };
      for (var node = range.startContainer; node; node = walker.nextNode()) {
        // Word by word, then the characters of the word before the first on the screen: a word
        // broken at the screen's edge begins it with its second part.
        var words = /\S+/g;
        var before = null;
        var word;
        while ((word = words.exec(node.data))) {
          var left = leftOf(node, word.index);
          if (left === null) continue;
          if (left >= end) return told;
          if (left < start - 1) {
            before = word;
            continue;
          }
          var at = word.index;
          if (before) {
            for (var inside = before.index + 1; inside < before.index + before[0].length; inside++) {
              var part = leftOf(node, inside);
              if (part !== null && part >= start - 1 && part < end) {
                at = inside;
                break;
              }
            }
          }
          probe.setStart(node, at);
          probe.collapse(true);
          return new ePub.CFI(probe, view.section.cfiBase).toString();
        }
      }
    } catch (e) {
      // A screen the book library tells no place in the text for: as told.
    }
    return told;
  }

  // The place of the first character on the screen shown, measured in the columns its chapter is
  // laid out in now. The book library's own telling of the screen first lays the chapter out for
  // the page's size: when that size changed since the chapter was laid out (a window resized
  // while a turn was on its way), the scroll the turn made to the next of the old columns then
  // lands inside a column of the new ones, and it tells a place a part of a screen behind.
  // Null when the page shows no chapter.
  function shownScreenStart() {
    try {
      var view = onlyView();
      if (!view) return null;
      var manager = rendition.manager;
      var start = screenLeft(view);
      var told = manager.mapping.page(view.contents, view.section.cfiBase, start, start + manager.layout.delta);
      return told && told.start ? screenStart(told.start) : null;
    } catch (e) {
      return null;
    }
  }

  // The place of the last character or picture shown of the chapter shown: the place that its
  // last screen holds at any size. What is not shown (a note hidden by the book's style, the text
  // of a style sheet in the body) has no box, and a relayout at it would go to the chapter's
  // start. Null when the chapter shows neither.
  function lastPlace() {
    try {
      var view = onlyView();
      var doc = view && view.document;
      if (!doc || !doc.body) return null;
      var node = deepestLast(doc.body);
      var range = doc.createRange();
      var shown = function () {
        return Array.prototype.some.call(range.getClientRects(), function (box) { return box.width > 0 || box.height > 0; });
      };
      for (; node && node !== doc.body; node = node.previousSibling ? deepestLast(node.previousSibling) : node.parentNode) {
        if (reader.locations.isPicture(node)) {
          range.selectNode(node);
          if (shown()) return new ePub.CFI(node, view.section.cfiBase).toString();
          continue;
        }
        if (node.nodeType !== Node.TEXT_NODE) continue;
        var at = node.data.search(/\S\s*$/);
        if (at < 0) continue;
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        if (!shown()) continue;
        range.collapse(true);
        return new ePub.CFI(range, view.section.cfiBase).toString();
      }
    } catch (e) {
      // A chapter the book library tells no place in.
    }
    return null;
  }

  function deepestLast(node) {
    while (node.lastChild) node = node.lastChild;
    return node;
  }

  // Whether the text `target` (a place's CFI, or an address with a fragment) stands at is laid
  // out in the chapter shown. A box the web engine did not lay out (see textPlaceOf) stands at the
  // first screen's place with no size: on that screen by its position, and yet not shown. True when
  // that cannot be told (an address without a fragment, a target that names nothing or holds no
  // text); false when the target's chapter is not shown.
  function textLaidOut(target) {
    try {
      if (typeof target !== "string") return true;
      var cfi = new ePub.CFI().isCfiString(target);
      var index = cfi ? new ePub.CFI(target).spinePos : (book.spine.get(target) || {}).index;
      var view = shownViews().filter(function (shown) { return shown.section.index === index; })[0];
      if (!view) return false;
      var doc = view.document;
      var range = null;
      if (cfi) {
        range = new ePub.CFI(target).toRange(doc);
      } else if (target.indexOf("#") >= 0) {
        var element = doc.getElementById(target.substring(target.indexOf("#") + 1));
        if (element) {
          range = doc.createRange();
          range.selectNodeContents(element);
        }
      }
      if (!range) return true;
      // The text from the place on: the words it stands at, or the element's own.
      var node = range.startContainer;
      if (range.collapsed && node.nodeType === Node.TEXT_NODE) range.setEnd(node, node.length);
      else if (range.collapsed) range.selectNodeContents(node);
      if (!/\S/.test(range.toString())) return true;
      return Array.prototype.some.call(range.getClientRects(), function (box) { return box.width > 0 && box.height > 0; });
    } catch (e) {
      return true;
    }
  }

  // The place of the first text of the element an address's fragment names, where the element's
  // own box is not laid out: in a chapter of thousands of screens the web engine runs out of
  // columns and puts the boxes of the last paragraphs at the first screen's place with no size,
  // while their text stands on the last screens. The book library places an element by its box,
  // so a link or a contents entry there landed on the chapter's first screen. `target` itself for
  // any other place.
  function textPlaceOf(target) {
    try {
      var hash = typeof target === "string" && !new ePub.CFI().isCfiString(target) ? target.indexOf("#") : -1;
      if (hash < 0) return target;
      var section = book.spine.get(target);
      var view = section && shownViews().filter(function (shown) { return shown.section.index === section.index; })[0];
      var doc = view && view.document;
      var element = doc && doc.getElementById(target.substring(hash + 1));
      if (!element) return target;
      var box = element.getBoundingClientRect();
      if (box.width > 0 || box.height > 0) return target;
      var walker = doc.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        var at = node.data.search(/\S/);
        if (at < 0) continue;
        var range = doc.createRange();
        range.setStart(node, at);
        range.collapse(true);
        return new ePub.CFI(range, view.section.cfiBase).toString();
      }
    } catch (e) {
      // Placed as the book library places it.
    }
    return target;
  }

  reader.places = {
    // The book and its rendition, and the chapters it shows (each with its document).
    attach: function (opened, rendered, shown) {
      book = opened;
      rendition = rendered;
      shownViews = shown;
    },
    screenStart: screenStart,
    shownScreenStart: shownScreenStart,
    lastPlace: lastPlace,
    textLaidOut: textLaidOut,
    textPlaceOf: textPlaceOf
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
