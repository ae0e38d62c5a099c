// The reader page's scale of locations: the map of the book made in the background a section
// at a time, the sections left out of it counted in by their measured size, and the rules
// that turn places into fractions and back.
(function (reader) {
  "use strict";

  var log = reader.bridge.log;
  var post = reader.bridge.post;
  var entryOf = reader.sections.entryOf;
  var requestText = reader.sections.requestText;
  var parseSection = reader.sections.parseSection;
  var book = null;

  // The location map, made in the background a section at a time. A section larger than this,
  // or not read in this long, or one that cannot be read at all, is left out of the map (the
  // positions inside it fall between its neighbours'); the sections after it are still mapped.
  var MAP_SECTION_LIMIT_CHARS = 4 * 1024 * 1024;
  var MAP_SECTION_TIME_MS = 10000;

  function withinTime(promise, ms) {
    return new Promise(function (resolve, reject) {
      var timer = window.setTimeout(function () { reject(new Error("timed out")); }, ms);
      promise.then(function (value) { window.clearTimeout(timer); resolve(value); },
                   function (error) { window.clearTimeout(timer); reject(error); });
    });
  }

  // The map is made in the page's idle time, a slice at a time, so that a page turn, a
  // relayout or a paint never waits behind it for more than a slice; a page that is never idle
  // still gets a slice now and then.
  var MAP_SLICE_MS = 8;
  var MAP_IDLE_WAIT_MS = 500;

  // The next idle period (its deadline), or null once the wait for one ran out.
  function nextIdle() {
    return new Promise(function (resolve) {
      if (typeof window.requestIdleCallback !== "function") {
        window.setTimeout(function () { resolve(null); }, 0);
        return;
      }
      window.requestIdleCallback(function (deadline) {
        resolve(deadline && !deadline.didTimeout ? deadline : null);
      }, { timeout: MAP_IDLE_WAIT_MS });
    });
  }

  // Whether the slice that began at `begun` in `deadline`'s idle period is spent.
  function sliceSpent(deadline, begun) {
    if (performance.now() - begun >= MAP_SLICE_MS) return true;
    return deadline ? deadline.timeRemaining() < 1 : false;
  }

  // A break the book forces before an element: it always begins a screen of its own.
  var FORCED_BREAK = /^(always|page|column|left|right|recto|verso)$/i;
  var STYLE_LIMIT_CHARS = 1024 * 1024;

  function forcesBreakBefore(style) {
    if (!style) return false;
    return FORCED_BREAK.test(style.breakBefore || "") || FORCED_BREAK.test(style.pageBreakBefore || "") ||
      FORCED_BREAK.test(style.webkitColumnBreakBefore || "");
  }

  // The selectors of a style sheet's rules that force a break before what they select (rules
  // under @media and the like left out: they may not apply on a screen).
  function breakSelectorsIn(cssText) {
    if (typeof cssText !== "string" || cssText.length > STYLE_LIMIT_CHARS) return [];
    var sheet = new CSSStyleSheet();
    try { sheet.replaceSync(cssText); } catch (e) { return []; }
    var found = [];
    for (var i = 0; i < sheet.cssRules.length; i++) {
      var rule = sheet.cssRules[i];
      if (rule.selectorText && forcesBreakBefore(rule.style)) found.push(rule.selectorText);
    }
    return found;
  }

  // The book's style sheets by address, each read once for all its chapters.
  var breakSelectorsByUrl = {};

  function breakSelectorsOfSheet(url) {
    if (!breakSelectorsByUrl[url]) {
      breakSelectorsByUrl[url] = withinTime(requestText(url), MAP_SECTION_TIME_MS)
        .then(breakSelectorsIn, function () { return []; });
    }
    return breakSelectorsByUrl[url];
  }

  // The selectors that force a break in a section's document: its own style elements' and its
  // linked style sheets'. Many sheets not read before are read at once, not one request each.
  function breakSelectorsOf(doc, sectionUrl) {
    var found = [];
    var styles = doc.getElementsByTagName("style");
    for (var i = 0; i < styles.length; i++) found = found.concat(breakSelectorsIn(styles[i].textContent));
    var urls = [];
    var links = doc.getElementsByTagName("link");
    for (var j = 0; j < links.length; j++) {
      var rel = (links[j].getAttribute("rel") || "").toLowerCase().split(/\s+/);
      var href = links[j].getAttribute("href");
      if (rel.indexOf("stylesheet") < 0 || !href) continue;
      try { urls.push(new URL(href, sectionUrl).href); } catch (e) { continue; }
    }
    // Each sheet of the book once, by whatever address (its query string aside) it is linked.
    var entries = {};
    urls = urls.filter(function (url) {
      var entry = reader.sections.entryAt(url);
      var key = entry ? "entry " + entry.name : url;
      if (entries[key]) return false;
      entries[key] = true;
      return true;
    });
    var seen = {};
    var unread = urls.filter(function (url) {
      if (breakSelectorsByUrl[url] || seen[url]) return false;
      seen[url] = true;
      return true;
    });
    var read = unread.length ? withinTime(reader.sheets.readSheets(unread), MAP_SECTION_TIME_MS) : Promise.resolve({});
    return read.catch(function () { return {}; }).then(function (texts) {
      Object.keys(texts).forEach(function (url) {
        if (!breakSelectorsByUrl[url]) breakSelectorsByUrl[url] = Promise.resolve(breakSelectorsIn(texts[url]));
      });
      return Promise.all(urls.map(breakSelectorsOfSheet));
    }).then(function (lists) {
      lists.forEach(function (list) { found = found.concat(list); });
      return found;
    });
  }

  // The first text of each element the book breaks before. A screen that such an element
  // begins (a chapter's lone last paragraph, a short closing section) holds fewer characters
  // than a location, and so did the screen before it: without a location of its own, the
  // location its text stands in began two or more screens back, and a hand-over landed there.
  function breakStarts(body, selectors) {
    var starts = new Set();
    var elements = [];
    var styled = body.querySelectorAll("[style]");
    for (var k = 0; k < styled.length; k++) {
      if (forcesBreakBefore(styled[k].style)) elements.push(styled[k]);
    }
    selectors.forEach(function (selector) {
      try {
        var selected = body.querySelectorAll(selector);
        for (var n = 0; n < selected.length; n++) elements.push(selected[n]);
      } catch (e) { /* a selector this document cannot use */ }
    });
    for (var i = 0; i < elements.length; i++) {
      var inside = contentWalker(elements[i]);
      for (var node = inside.nextNode(); node; node = inside.nextNode()) {
        // An element that opens with a picture begins there: every picture begins a location.
        if (node.nodeType !== Node.TEXT_NODE) break;
        if (node.textContent.trim().length > 0) {
          starts.add(node);
          break;
        }
      }
    }
    return starts;
  }

  // Whether `node` is a picture: an image, a drawing (not one inside another) or a video.
  function isPicture(node) {
    if (!node || node.nodeType !== Node.ELEMENT_NODE) return false;
    var name = String(node.localName || "").toLowerCase();
    if (name === "img" || name === "video") return true;
    if (name !== "svg") return false;
    for (var up = node.parentNode; up && up.nodeType === Node.ELEMENT_NODE; up = up.parentNode) {
      if (String(up.localName || "").toLowerCase() === "svg") return false;
    }
    return true;
  }

  // The text and the pictures under `root`, in reading order.
  function contentWalker(root) {
    return document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
      acceptNode: function (node) {
        if (node.nodeType === Node.TEXT_NODE || isPicture(node)) return NodeFilter.FILTER_ACCEPT;
        return NodeFilter.FILTER_SKIP;
      }
    }, false);
  }

  // The locations of a section's document: a place every `chars` characters of its text, as
  // the book library's own map would put them, one more where the book forces a break before
  // an element (breakStarts), and one at each picture and at the text that follows it. Screens
  // of pictures hold few characters: plates with one-line captions, a full-page picture before
  // a chapter's last line. Counted by characters alone, a stretch of such screens was one
  // location, every screen in it told as the same place, and a hand-over landed on its first;
  // with a location of its own, each such screen is a place of its own. Found a slice at a time.
  function locationsOf(doc, cfiBase, chars, selectors) {
    var body = doc.querySelector("body");
    if (!body) return Promise.resolve([]);
    var walker = contentWalker(body);
    var starts = breakStarts(body, selectors);
    var locations = [];
    // The location being counted: a range of text, or a picture's place ({ picture: cfi }).
    var range = null;
    var prev = null;
    var counter = 0;
    var afterPicture = false;

    function newRange(node, offset) {
      return { startContainer: node, startOffset: offset, endContainer: undefined, endOffset: undefined };
    }

    function close(node, offset) {
      if (range.picture) {
        locations.push(range.picture);
      } else {
        range.endContainer = node;
        range.endOffset = offset;
        locations.push(new ePub.CFI(range, cfiBase).toString());
      }
      counter = 0;
    }

    // A picture ends the location before it and begins one at its own place, which the book
    // library shows on the screen where the picture's box begins.
    function takePicture(element) {
      var place;
      try {
        place = new ePub.CFI(element, cfiBase).toString();
      } catch (e) {
        return;
      }
      if (counter > 0 && range) close(prev, prev ? prev.length : 0);
      range = { picture: place };
      counter = 1;
      afterPicture = true;
    }

    function take(node) {
      if (node.nodeType !== Node.TEXT_NODE) {
        takePicture(node);
        return;
      }
      var length = node.length;
      var pos = 0;
      if (node.textContent.trim().length === 0) return;
      // The text before a forced break ends its location here; the element's begins one. So
      // does a picture before the text.
      var begins = afterPicture || starts.has(node);
      afterPicture = false;
      if (counter > 0 && begins && (prev || range.picture)) close(prev, prev ? prev.length : 0);
      if (counter === 0) range = newRange(node, 0);
      if (chars - counter > length) {
        counter += length;
        pos = length;
      }
      while (pos < length) {
        var dist = chars - counter;
        if (counter === 0) {
          pos += 1;
          range = newRange(node, pos);
        }
        if (pos + dist >= length) {
          counter += length - pos;
          pos = length;
        } else {
          pos += dist;
          close(node, pos);
        }
      }
      prev = node;
    }

    function slice() {
      return nextIdle().then(function (deadline) {
        noteMapping();
        var begun = performance.now();
        for (;;) {
          var node = walker.nextNode();
          if (!node) {
            if (range && range.picture && counter > 0) close(null, 0);
            else if (range && range.startContainer && prev) close(prev, prev.length);
            return locations;
          }
          take(node);
          if (sliceSpent(deadline, begun)) return slice();
        }
      });
    }
    return slice();
  }

  // The section's locations (none for a section without text), or null when it is left out.
  function mapSection(section, chars) {
    var found = entryOf(section);
    if (!found || found.heavy || found.size > MAP_SECTION_LIMIT_CHARS) return Promise.resolve(null);
    return withinTime(requestText(found.url), MAP_SECTION_TIME_MS).then(function (text) {
      // Entities are expanded while the document is parsed, which nothing can interrupt.
      if (typeof text !== "string" || text.length > MAP_SECTION_LIMIT_CHARS || /<!ENTITY/i.test(text)) return null;
      // Read as the page reads it to show it, so that its places are the ones shown.
      var doc = parseSection(text, section.url);
      if (!doc || !doc.documentElement || !doc.getElementsByTagName("body").length) return null;
      // Shown as a part that cannot be shown, so it has no places of its own.
      if (reader.sections.drawsHeavyEntry(doc, section.url)) return null;
      return breakSelectorsOf(doc, found.url).then(function (selectors) {
        return locationsOf(doc, section.cfiBase, chars, selectors);
      });
    }).catch(function (error) {
      log("A part of the book was left out of the location map (" + section.href + ")", error);
      return null;
    });
  }

  function linearSections() {
    var sections = [];
    book.spine.each(function (section) { if (section.linear) sections.push(section); });
    return sections;
  }

  // While the map is made the page keeps its renderer busy: it says so now and then, so that
  // the application does not take it for a page stuck with nothing moving.
  var MAPPING_NOTE_MS = 1000;
  var lastMappingNote = 0;

  function noteMapping() {
    var now = performance.now();
    if (now - lastMappingNote < MAPPING_NOTE_MS) return;
    lastMappingNote = now;
    post("mapping", {});
  }

  // Maps every linear section in reading order and loads the result into the book's locations;
  // gives the sections left out.
  function buildLocations(chars) {
    var found = [];
    var leftOut = [];
    return linearSections().reduce(function (done, section) {
      return done.then(function () {
        noteMapping();
        return mapSection(section, chars);
      }).then(function (locations) {
        if (!locations) leftOut.push(section);
        else for (var i = 0; i < locations.length; i++) found.push(locations[i]);
      });
    }, Promise.resolve()).then(function () {
      book.locations.load(found);
      return leftOut;
    });
  }

  // The sections a kept map left out: those without a location of their own that cannot be
  // read now either.
  function leftOutOfKeptMap(chars) {
    var counts = locationCounts(linearSections());
    var leftOut = [];
    if (!counts) return Promise.resolve(leftOut);
    return linearSections().reduce(function (done, section, index) {
      if (counts[index] > 0) return done;
      return done.then(function () {
        noteMapping();
        return mapSection(section, chars);
      }).then(function (locations) {
        if (!locations) leftOut.push(section);
      });
    }, Promise.resolve()).then(function () { return leftOut; });
  }

  // How many of the map's locations lie in each of `sections` (the map holds them in reading
  // order); null when the map does not follow them.
  function locationCounts(sections) {
    var all = book.locations._locations || [];
    var at = 0;
    var counts = sections.map(function (section) {
      var prefix = "epubcfi(" + section.cfiBase + "!";
      var count = 0;
      while (at < all.length && String(all[at]).lastIndexOf(prefix, 0) === 0) {
        count += 1;
        at += 1;
      }
      return count;
    });
    return at === all.length ? counts : null;
  }

  // The book's scale of locations counts every section left out of the map in by its share of
  // the book's text (its unpacked size, against the mapped sections' locations per byte), as
  // places of their own: a place inside such a section is told as its start, the places after
  // it are told further on, and no page before the last section reads the whole book. A place
  // is still its location on that scale divided by its last location, and a location on it is
  // found again, so the book's own reports and jumps keep working on it unchanged.
  function countInLeftOut(leftOut) {
    var locations = book.locations;
    if (!leftOut.length || !locations.length()) return;
    var sections = linearSections();
    var counts = locationCounts(sections);
    if (!counts) return;
    var mappedLocations = locations.length();
    var mappedBytes = 0;
    sections.forEach(function (section) {
      var found = leftOut.indexOf(section) < 0 ? entryOf(section) : null;
      if (found) mappedBytes += found.size;
    });
    if (!mappedBytes) return;
    var slots = [];
    var bySpineIndex = {};
    var position = 0;
    var realStart = 0;
    sections.forEach(function (section, index) {
      var slot = { start: position, realStart: realStart, count: counts[index], href: section.href, leftOut: false };
      if (leftOut.indexOf(section) >= 0) {
        var found = entryOf(section);
        var bytes = found ? found.size : 0;
        slot.leftOut = true;
        slot.count = 1 + Math.ceil(bytes * mappedLocations / mappedBytes);
      } else {
        realStart += slot.count;
      }
      position += slot.count;
      slots.push(slot);
      bySpineIndex[section.index] = slot;
    });

    var real = locations._locations;
    var ownLocationFromCfi = Object.getPrototypeOf(locations).locationFromCfi;
    var length = position;
    locations.total = length - 1;
    locations.length = function () { return length; };
    locations.locationFromCfi = function (cfi) {
      var parsed = typeof cfi === "string" ? new ePub.CFI(cfi) : cfi;
      var slot = parsed ? bySpineIndex[parsed.spinePos] : null;
      if (slot && slot.leftOut) return slot.start + placeInside(slot, parsed.spinePos);
      var mapped = ownLocationFromCfi.call(locations, parsed);
      if (mapped < 0) return mapped;
      if (!slot) {
        // A section outside the reading order: after the left-out sections before its place.
        slot = slots.filter(function (s) { return !s.leftOut && mapped < s.realStart + s.count; })[0];
        if (!slot) return Math.min(length - 1, mapped + (length - real.length));
      }
      return Math.min(length - 1, slot.start + Math.max(0, mapped - slot.realStart));
    };
    locations.cfiFromLocation = function (loc) {
      loc = typeof loc === "number" ? loc : parseInt(loc, 10);
      if (!(loc >= 0 && loc < length)) return -1;
      for (var i = slots.length - 1; i >= 0; i--) {
        if (slots[i].start > loc || slots[i].count === 0) continue;
        return slots[i].leftOut ? slots[i].href : real[slots[i].realStart + loc - slots[i].start];
      }
      return -1;
    };
    locations.cfiFromPercentage = function (percentage) {
      return locations.cfiFromLocation(Math.ceil(locations.total * Math.min(1, Math.max(0, percentage))));
    };
  }

  // The screen shown last, by its section: its page and the section's pages.
  var shownScreen = null;

  function noteShownScreen(location) {
    var start = location && location.start;
    shownScreen = start && start.displayed ? { index: start.index, page: start.displayed.page, total: start.displayed.total }
                                           : null;
  }

  // How far into a section left out of the map the screen shown stands, in its slot's places:
  // a long chapter's percentages still move from screen to screen.
  function placeInside(slot, spineIndex) {
    if (!shownScreen || shownScreen.index !== spineIndex || !(shownScreen.total > 0)) return 0;
    var share = Math.min(1, Math.max(0, (shownScreen.page - 1) / shownScreen.total));
    return Math.min(slot.count - 1, Math.floor(share * slot.count));
  }

  // Where a place lies in the book judged by its section alone: the section's share of the
  // spine, and the page's share of the section.
  function spineFraction(start) {
    var count = book && book.spine ? book.spine.length : 0;
    if (!count || !start || !isFinite(start.index)) return 0;
    var inside = 0;
    if (start.displayed && start.displayed.total > 0) inside = (start.displayed.page - 1) / start.displayed.total;
    return Math.min(1, Math.max(0, (start.index + Math.min(1, Math.max(0, inside))) / count));
  }

  // The location a fraction of the book lands on among locations 0…total: the nearest one
  // (halves away from zero), held to the book. A place is reported as its location ÷ total, so
  // what one computer reports lands on the same location on another, also when the server
  // keeps the figure to two decimals of a per cent (the book library's own lookup rounds up,
  // and a figure a hair high went one screen on).
  function locationForFraction(fraction, total) {
    if (!(total > 0) || !isFinite(fraction)) return 0;
    return Math.min(total, Math.max(0, Math.round(Math.min(1, Math.max(0, fraction)) * total)));
  }

  // The first picture whose box begins on `screen` (a client rectangle of the page) in the shown
  // chapter of spine index `sectionIndex`, where it begins a location: that location and its
  // place; null for none.
  function pictureOnScreen(views, screen, sectionIndex) {
    if (!book || !book.locations || !book.locations.length()) return null;
    for (var v = 0; v < views.length; v++) {
      var view = views[v];
      if (view.section.index !== sectionIndex) continue;
      var frame = view.iframe.getBoundingClientRect();
      var pictures = view.document.querySelectorAll("img, svg, video");
      for (var i = 0; i < pictures.length; i++) {
        if (!isPicture(pictures[i])) continue;
        var left = frame.left + pictures[i].getBoundingClientRect().left;
        if (left < screen.left - 1 || left >= screen.right - 1) continue;
        try {
          var place = new ePub.CFI(pictures[i], view.section.cfiBase).toString();
          var index = book.locations.locationFromCfi(place);
          if (index >= 0 && book.locations.cfiFromLocation(index) === place) return { index: index, cfi: place };
        } catch (e) { /* a picture the map has no place for */ }
      }
    }
    return null;
  }

  // The place a screen shown stands for: the first location that begins on it (at its text, or
  // at a picture), or, when none does (a chapter's short last screen), the one the screen's
  // first text stands in, so that another computer sent to it lands on this screen, at worst on
  // the one before, never in the next chapter; and the address it is told by. A screen of
  // pictures alone has no text of its own (the book library names the next text for it): it is
  // told by its first picture. `views` are the chapters shown, `screen` the screen's rectangle
  // and `onScreen` tells whether a place lies on it.
  function screenPlace(location, views, screen, onScreen) {
    var index = book.locations.locationFromCfi(location.start.cfi);
    var first = book.locations.cfiFromLocation(index);
    var end = location.end && location.end.cfi;
    var beginsHere = true;
    try {
      beginsHere = first !== -1 && (!end || new ePub.CFI().compare(first, end) <= 0);
    } catch (e) {
      // A screen whose end is no place in the text (a part the page cannot show): as found.
    }
    var picture = screen ? pictureOnScreen(views, screen, location.start.index) : null;
    if (picture) {
      if (!onScreen(location.start.cfi)) return picture;
      if (!beginsHere || picture.index < index) return { index: picture.index, cfi: location.start.cfi };
    }
    return { index: beginsHere || index <= 0 ? Math.max(index, 0) : index - 1, cfi: location.start.cfi };
  }

  reader.locations = {
    attach: function (opened) { book = opened; },
    buildLocations: buildLocations,
    leftOutOfKeptMap: leftOutOfKeptMap,
    countInLeftOut: countInLeftOut,
    noteShownScreen: noteShownScreen,
    spineFraction: spineFraction,
    locationForFraction: locationForFraction,
    screenPlace: screenPlace,
    isPicture: isPicture
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
