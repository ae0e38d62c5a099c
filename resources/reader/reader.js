// The reader page: shows "book.epub" of its own folder with epub.js, takes its start position
// and typography from the query, answers the application's calls on window.tobrin and posts
// its messages ("progress", "ready", "error", "chrome", "locations") over the web channel.
(function () {
  "use strict";

  var params = new URLSearchParams(window.location.search);
  var bridge = null;
  var queued = [];
  var book = null;
  var rendition = null;
  var ready = false;
  var locationsReady = false;
  var lastLocation = null;
  var failed = false;
  // The page reports nothing until it stands where the reading stands: a first paint at the
  // start of the chapter holding the start fraction is not the reader's place, and reporting
  // it would hand that place to the other computers.
  var startReached = false;
  // The fraction still to be reached once the book's locations are known; null when none.
  var pendingStart = null;
  // Whether the shown place is one the page was put at (its start, a jump) rather than one
  // the reader went to. Such a place is told as a landing: it is shown, never sent on.
  var placed = true;
  // epub.js leaves its promises pending for ever when the file is not a book it can read, so
  // the page gives up on its own: at once when the opening fails, else after this long.
  var OPEN_TIME_LIMIT_MS = 60000;
  var NOTHING_TO_READ = "This book has nothing to read: it lists no chapters.";
  var config = {
    page: params.get("page") || "#f5f3ef",
    ink: params.get("ink") || "#2a2724",
    fontScale: parseFloat(params.get("fs")) || 1,
    lineHeight: parseFloat(params.get("lh")) || 1.6,
    margin: parseFloat(params.get("m")),
    publisherStyles: params.get("ps") !== "0",
    typeface: params.get("tf") || "publisher"
  };
  if (!isFinite(config.margin)) config.margin = 28;

  // Messages wait until the channel is connected, then go in the order they were posted.
  function post(name, body) {
    if (bridge) bridge.post(name, body);
    else queued.push([name, body]);
  }

  function connectChannel() {
    if (typeof QWebChannel === "undefined" || !window.qt || !qt.webChannelTransport) {
      window.setTimeout(connectChannel, 20);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      var pending = queued;
      queued = [];
      pending.forEach(function (m) { bridge.post(m[0], m[1]); });
    });
  }

  // Only the first failure before "ready" is posted; the rest follow from it.
  function fail(message) {
    if (failed) return;
    failed = true;
    post("error", { message: String(message || "") });
  }

  function fontFamily() {
    if (config.typeface === "serif") return "Georgia, 'DejaVu Serif', serif";
    if (config.typeface === "sans") return "'DejaVu Sans', Helvetica, Arial, sans-serif";
    return null;
  }

  // The typography as one style sheet. Each chapter's document holds exactly one copy of it,
  // replaced as a whole on every change, so that a setting turned back leaves nothing behind.
  var TYPOGRAPHY_STYLE_ID = "tobrin-typography";
  var hooksInstalled = false;

  function typographyCss() {
    var css = "html, body { background: " + config.page + " !important; color: " + config.ink + " !important; }\n" +
      "body { font-size: " + Math.round(config.fontScale * 100) + "% !important; line-height: " +
      config.lineHeight + " !important; }\n" +
      "a { color: inherit !important; }\n";
    var family = fontFamily();
    if (family) {
      css += "body, p, div, span, li, blockquote, h1, h2, h3, h4, h5, h6 { font-family: " + family + " !important; }\n";
    }
    if (!config.publisherStyles) {
      css += "p, li, blockquote { line-height: " + config.lineHeight + " !important; }\n";
    }
    return css;
  }

  function styleDocument(doc) {
    if (!doc || !doc.documentElement) return;
    var style = doc.getElementById(TYPOGRAPHY_STYLE_ID);
    if (!style) {
      style = doc.createElement("style");
      style.id = TYPOGRAPHY_STYLE_ID;
    }
    // Last in the head, after the book's own sheets.
    (doc.head || doc.documentElement).appendChild(style);
    style.textContent = typographyCss();
  }

  // Links inside the book are followed here: the book's chapters run no scripts, so the book
  // library's own link handlers never run. A link with a scheme of its own (mailto:, http:,
  // file:…) leads out of the book: it does nothing.
  var lastLinkClick = 0;
  // The application hears of a click after the page has; a link followed by then has already
  // taken the chapter away from under the point.
  var LINK_CLICK_WINDOW_MS = 1000;

  function guardLinks(doc, sectionIndex) {
    if (!doc || doc.tobrinLinksGuarded) return;
    doc.tobrinLinksGuarded = true;
    doc.addEventListener("click", function (event) {
      var link = linkOf(event.target);
      if (!link) return;
      event.preventDefault();
      lastLinkClick = Date.now();
      var href = linkHref(link).trim();
      if (!href || /^[a-z][a-z0-9+.\-]*:/i.test(href) || !rendition) return;
      readerMoved();
      var section = book.spine.get(sectionIndex);
      if (!section) return;
      var target;
      try { target = new URL(href, "https://book.invalid" + section.url); } catch (e) { return; }
      var path = book.path.relative(window.decodeURIComponent(target.pathname));
      rendition.display(path + target.hash).catch(function () { /* a link to nowhere */ });
    }, true);
  }

  function linkOf(node) {
    for (var n = node; n && n.nodeType === 1; n = n.parentNode) {
      if (n.localName === "a" || n.localName === "area") {
        if (linkHref(n)) return n;
      }
    }
    return null;
  }

  function linkHref(element) {
    return element.getAttribute("href") || element.getAttributeNS("http://www.w3.org/1999/xlink", "href") || "";
  }

  // The link under a point of the page (as the application measures it), if any.
  function linkAt(x, y) {
    var frames = document.querySelectorAll("#viewer iframe");
    for (var i = 0; i < frames.length; i++) {
      var rect = frames[i].getBoundingClientRect();
      if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) continue;
      var doc = null;
      try { doc = frames[i].contentDocument; } catch (e) { doc = null; }
      if (!doc || !doc.elementFromPoint) continue;
      var link = linkOf(doc.elementFromPoint(x - rect.left, y - rect.top));
      if (link) return link;
    }
    return null;
  }

  function installHooks() {
    if (hooksInstalled || !rendition) return;
    hooksInstalled = true;
    rendition.hooks.content.register(function (contents) {
      styleDocument(contents.document);
      guardLinks(contents.document, contents.sectionIndex);
    });
    if (book && book.loaded && book.loaded.navigation) {
      book.loaded.navigation.then(readNcxContents).catch(function () { /* the book library's list stays */ });
    }
  }

  function applyConfig() {
    document.documentElement.style.setProperty("--page", config.page);
    document.body.style.background = config.page;
    var viewer = document.getElementById("viewer");
    viewer.style.left = config.margin + "px";
    viewer.style.right = config.margin + "px";
    if (!rendition) return;
    installHooks();
    rendition.getContents().forEach(function (contents) { styleDocument(contents.document); });
  }

  // The contents list, at most this long and this deep (the application keeps no more).
  var MAX_CONTENTS = 10000;
  var MAX_DEPTH = 64;
  var ncxContents = null;

  // An NCX contents file read by its nesting. The book library nests entries by their ids,
  // which loses every entry that shares an id with another.
  function readNcxContents() {
    var packaging = book.packaging || {};
    if (packaging.navPath || !packaging.ncxPath) return;
    return book.load(packaging.ncxPath).then(function (xml) {
      if (!xml || !xml.getElementsByTagNameNS) return;
      var maps = xml.getElementsByTagNameNS("*", "navMap");
      if (!maps.length) return;
      var entries = [];
      (function walk(parent, depth) {
        for (var child = parent.firstElementChild; child && entries.length < MAX_CONTENTS; child = child.nextElementSibling) {
          if (child.localName !== "navPoint") continue;
          var label = "";
          var href = "";
          for (var part = child.firstElementChild; part; part = part.nextElementSibling) {
            if (part.localName === "navLabel" && !label) label = part.textContent || "";
            if (part.localName === "content" && !href) href = part.getAttribute("src") || "";
          }
          entries.push({ label: label.trim(), href: href, depth: Math.min(depth, MAX_DEPTH) });
          walk(child, depth + 1);
        }
      })(maps[0], 0);
      ncxContents = entries;
    });
  }

  function chapterOf(href) {
    if (!book || !book.navigation || !href) return "";
    var found = "";
    var base = href.split("#")[0];
    book.navigation.forEach(function (item) {
      if (!found && item.href && item.href.split("#")[0] === base) found = (item.label || "").trim();
    });
    return found;
  }

  // The location a screen stands for: the first one that begins on it, or, when none does (a
  // chapter's short last screen), the one the screen's first text stands in. Another computer
  // sent to it lands on this screen, at worst on the one before, never in the next chapter.
  function screenLocation(location) {
    var index = book.locations.locationFromCfi(location.start.cfi);
    var first = book.locations.cfiFromLocation(index);
    var end = location.end && location.end.cfi;
    var beginsHere = true;
    try {
      beginsHere = first !== -1 && (!end || new ePub.CFI().compare(first, end) <= 0);
    } catch (e) {
      // A screen whose end is no place in the text (a part the page cannot show): as found.
    }
    return beginsHere || index <= 0 ? Math.max(index, 0) : index - 1;
  }

  function report(location) {
    if (!startReached || !location || !location.start) return;
    lastLocation = location;
    var start = location.start;
    var percentage = 0;
    var page = 0;
    var pages = 0;
    if (locationsReady) {
      var index = screenLocation(location);
      percentage = book.locations.percentageFromLocation(index);
      page = index + 1;
      pages = book.locations.length();
    } else {
      percentage = spineFraction(start);
    }
    if (!isFinite(percentage)) percentage = 0;
    post("progress", {
      cfi: start.cfi,
      href: start.href,
      percentage: Math.min(1, Math.max(0, percentage)),
      page: page,
      pages: pages,
      locationsReady: locationsReady,
      landing: placed,
      chapter: chapterOf(start.href)
    });
  }

  function reachStart() {
    startReached = true;
    if (rendition) report(rendition.currentLocation());
  }

  // The reader turned a page, followed a link or chose a place: from now on the page stands
  // where the reader went, and a start still waiting for the locations is given up.
  function readerMoved() {
    placed = false;
    if (!startReached) {
      pendingStart = null;
      startReached = true;
    }
  }

  // The zip entry of a section with the size it claims, or null when the book has none.
  function entryOf(section) {
    var path = "";
    try { path = window.decodeURIComponent(section.url.substr(1)); } catch (e) { return null; }
    var entry = book.archive && book.archive.zip ? book.archive.zip.file(path) : null;
    if (!entry) return null;
    return { entry: entry, claimed: (entry._data && entry._data.uncompressedSize) || 0 };
  }

  // A section the page cannot show (its data do not unpack, it is no document, or its text is
  // longer than the page can lay out in reasonable time) is shown as one page saying so, so that
  // the reader can turn past it, and Contents and jumps lead past it, as past any other section.
  var SECTION_LIMIT_CHARS = 16 * 1024 * 1024;
  var UNSHOWABLE_TEXT = "This part of the book can\u2019t be shown.";
  var XHTML_NS = "http://www.w3.org/1999/xhtml";

  function unshowableDocument() {
    var doc = document.implementation.createDocument(XHTML_NS, "html", null);
    var head = doc.createElementNS(XHTML_NS, "head");
    var title = doc.createElementNS(XHTML_NS, "title");
    title.textContent = UNSHOWABLE_TEXT;
    head.appendChild(title);
    var body = doc.createElementNS(XHTML_NS, "body");
    var message = doc.createElementNS(XHTML_NS, "p");
    message.setAttribute("class", "tobrin-unshowable");
    message.setAttribute("style", "margin: 40vh 0 0; text-align: center; font-style: italic; opacity: 0.7;");
    message.textContent = UNSHOWABLE_TEXT;
    body.appendChild(message);
    doc.documentElement.appendChild(head);
    doc.documentElement.appendChild(body);
    return doc;
  }

  function extensionOf(url) {
    var match = /\.([^./]+)$/.exec(String(url).split(/[?#]/)[0]);
    return match ? match[1].toLowerCase() : "";
  }

  // The section's document, or the message in its place. The book library's own reading never
  // settles when an entry fails to unpack, which left the page blank and every key unanswered.
  function readSection(section) {
    var found = entryOf(section);
    if (!found || found.claimed > SECTION_LIMIT_CHARS) return Promise.resolve(unshowableDocument());
    return found.entry.async("string").then(function (text) {
      if (typeof text !== "string" || text.length > SECTION_LIMIT_CHARS) return unshowableDocument();
      var doc = book.archive.handleResponse(text, extensionOf(section.url));
      var showable = doc && doc.documentElement && doc.getElementsByTagName("body").length > 0;
      return showable ? doc : unshowableDocument();
    }).catch(function () { return unshowableDocument(); });
  }

  function loadSection(section) {
    if (section.contents) return Promise.resolve(section.contents);
    return readSection(section).then(function (doc) {
      section.document = doc;
      section.contents = doc.documentElement;
      return section.hooks.content.trigger(doc, section);
    }).then(function () { return section.contents; });
  }

  function installSectionLoading() {
    book.spine.each(function (section) {
      section.load = function () { return loadSection(section); };
    });
  }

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

  // The locations of a section's document: a place every `chars` characters of its text, as
  // the book library's own map would put them (kept maps stay valid), found a slice at a time.
  function locationsOf(doc, cfiBase, chars) {
    var body = doc.querySelector("body");
    if (!body) return Promise.resolve([]);
    var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT, null, false);
    var locations = [];
    var range = null;
    var prev = null;
    var counter = 0;

    function newRange(node, offset) {
      return { startContainer: node, startOffset: offset, endContainer: undefined, endOffset: undefined };
    }

    function close(node, offset) {
      range.endContainer = node;
      range.endOffset = offset;
      locations.push(new ePub.CFI(range, cfiBase).toString());
      counter = 0;
    }

    function take(node) {
      var length = node.length;
      var pos = 0;
      if (node.textContent.trim().length === 0) return;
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
        var begun = performance.now();
        for (;;) {
          var node = walker.nextNode();
          if (!node) {
            if (range && range.startContainer && prev) close(prev, prev.length);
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
    if (!found || found.claimed > MAP_SECTION_LIMIT_CHARS) return Promise.resolve(null);
    return withinTime(found.entry.async("string"), MAP_SECTION_TIME_MS).then(function (text) {
      // Entities are expanded while the document is parsed, which nothing can interrupt.
      if (typeof text !== "string" || text.length > MAP_SECTION_LIMIT_CHARS || /<!ENTITY/i.test(text)) return null;
      var doc = new DOMParser().parseFromString(text, "application/xhtml+xml");
      if (!doc || !doc.documentElement || doc.getElementsByTagName("parsererror").length) return null;
      if (!doc.getElementsByTagName("body").length) return null;
      return locationsOf(doc, section.cfiBase, chars);
    }).catch(function () { return null; });
  }

  function linearSections() {
    var sections = [];
    book.spine.each(function (section) { if (section.linear) sections.push(section); });
    return sections;
  }

  // Maps every linear section in reading order and loads the result into the book's locations;
  // gives the sections left out.
  function buildLocations(chars) {
    var found = [];
    var leftOut = [];
    return linearSections().reduce(function (done, section) {
      return done.then(function () {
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
      if (found) mappedBytes += found.claimed;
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
        var bytes = found ? found.claimed : 0;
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
      if (slot && slot.leftOut) return slot.start;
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

  // The place a fraction lands on, or null until the locations are known. The whole book is its
  // last screen, which the last location may start before: the book library's own end place.
  function landingCfi(fraction) {
    if (!locationsReady) return null;
    var cfi = fraction >= 1 ? book.locations.cfiFromPercentage(1)
                            : book.locations.cfiFromLocation(locationForFraction(fraction, book.locations.total));
    return typeof cfi === "string" && cfi ? cfi : null;
  }

  function readLocations() {
    // A map the application kept from an earlier opening, else a new one.
    return new Promise(function (resolve) {
      var request = new XMLHttpRequest();
      request.open("GET", "locations.json");
      request.onload = function () { resolve(request.status === 200 || request.status === 0 ? request.responseText : null); };
      request.onerror = function () { resolve(null); };
      request.send();
    }).then(function (text) {
      if (text) {
        try {
          book.locations.load(text);
          if (book.locations.length() > 0) return leftOutOfKeptMap(1024);
        } catch (e) { /* made again below */ }
      }
      return buildLocations(1024).then(function (leftOut) {
        post("locations", { json: book.locations.save() });
        return leftOut;
      });
    }).then(function (leftOut) {
      countInLeftOut(leftOut || []);
      locationsReady = book.locations.length() > 0;
      if (pendingStart !== null) {
        var fraction = pendingStart;
        pendingStart = null;
        var cfi = landingCfi(fraction);
        if (cfi) {
          return rendition.display(cfi).catch(function () { /* stays at the first paint */ }).then(reachStart);
        }
        reachStart();
        return;
      }
      if (rendition) report(rendition.currentLocation());
    });
  }

  function start() {
    applyConfig();
    try {
      book = ePub("book.epub", { openAs: "epub" });
    } catch (e) {
      fail(e && e.message);
      return;
    }
    rendition = book.renderTo("viewer", {
      width: "100%",
      height: "100%",
      flow: "paginated",
      spread: "none",
      allowScriptedContent: false
    });
    applyConfig();
    rendition.on("relocated", report);
    // The book's own promises never settle on a file that is not an EPUB (not a zip, no
    // container, no package); this event is the only word of it.
    book.on("openFailed", function () {
      if (!ready) fail("The file couldn\u2019t be opened as an EPUB book.");
    });
    var openTimer = window.setTimeout(function () {
      if (!ready) fail("The book took too long to open.");
    }, OPEN_TIME_LIMIT_MS);
    var target = params.get("cfi") || undefined;
    book.ready.then(function () {
      // The book library's words for an empty reading order are its own; these are the reader's.
      if (!book.spine || !book.spine.first()) throw new Error(NOTHING_TO_READ);
      installSectionLoading();
      var percent = parseFloat(params.get("percent"));
      if (!target && isFinite(percent) && percent > 0 && book.spine && book.spine.length) {
        // A saved place is exact; a fraction is reached once the locations are known, and
        // until then the chapter holding it is shown.
        pendingStart = Math.min(1, percent);
        var index = Math.min(book.spine.length - 1, Math.floor(pendingStart * book.spine.length));
        var item = book.spine.get(index);
        if (item) target = item.href;
      }
      return rendition.display(target).catch(function () { return rendition.display(); });
    }).then(function () {
      window.clearTimeout(openTimer);
      ready = true;
      post("ready", {});
      if (pendingStart === null) reachStart();
      return readLocations();
    }).catch(function (e) {
      fail(e && e.message);
    });
  }

  window.tobrin = {
    apply: function (next) {
      if (!next || typeof next !== "object") return false;
      Object.keys(config).forEach(function (key) {
        if (next[key] !== undefined) config[key] = next[key];
      });
      applyConfig();
      if (rendition && ready) {
        try { rendition.resize(); } catch (e) { /* relaid out on the next size change */ }
      }
      return true;
    },
    goFraction: function (fraction) {
      if (!rendition || !book) return;
      // A jump the application asked for: where it lands is a place the page was put at.
      placed = true;
      var share = Math.min(1, Math.max(0, fraction));
      var cfi = landingCfi(share);
      if (cfi) {
        pendingStart = null;
        startReached = true;
        rendition.display(cfi);
        return;
      }
      // Without the locations the chapter holding the fraction is only a first paint: the
      // place itself is reached, and told, once they are known.
      pendingStart = share;
      startReached = false;
      var index = Math.min(book.spine.length - 1, Math.floor(share * book.spine.length));
      var item = book.spine.get(index);
      if (item) rendition.display(item.href);
    },
    // Which location a fraction lands on in a map of total + 1 locations.
    locationForFraction: function (fraction, total) { return locationForFraction(fraction, total); },
    go: function (href) {
      if (rendition && typeof href === "string") {
        readerMoved();
        rendition.display(href);
      }
    },
    prev: function () { if (rendition) { readerMoved(); rendition.prev(); } },
    next: function () { if (rendition) { readerMoved(); rendition.next(); } },
    key: function (name) {
      if (!rendition || !ready) return false;
      switch (name) {
        case "ArrowRight": case "ArrowDown": case "PageDown": case " ":
          readerMoved();
          rendition.next();
          return true;
        case "ArrowLeft": case "ArrowUp": case "PageUp": case "Backspace":
          readerMoved();
          rendition.prev();
          return true;
        case "Escape":
          post("chrome", { type: "escape" });
          return true;
      }
      return false;
    },
    pointer: function (x, y) {
      if (!rendition) return;
      // A link follows itself wherever it lies; only a click beside links turns the page.
      if (linkAt(x, y) || Date.now() - lastLinkClick < LINK_CLICK_WINDOW_MS) return;
      var width = window.innerWidth || 1;
      if (x < width * 0.25) { readerMoved(); rendition.prev(); }
      else if (x > width * 0.75) { readerMoved(); rendition.next(); }
      else post("chrome", { type: "toggle" });
    },
    relayout: function () {
      if (rendition) {
        try { rendition.resize(); } catch (e) { /* nothing to lay out yet */ }
      }
    },
    toc: function () {
      if (ncxContents) return JSON.stringify(ncxContents);
      var entries = [];
      var seen = new Set();
      function walk(items, depth) {
        (items || []).forEach(function (item) {
          // An entry met again (the list loops) or past the limits is left out.
          if (!item || entries.length >= MAX_CONTENTS || seen.has(item)) return;
          seen.add(item);
          entries.push({ label: (item.label || "").trim(), href: item.href || "", depth: Math.min(depth, MAX_DEPTH) });
          walk(item.subitems, depth + 1);
        });
      }
      if (book && book.navigation) walk(book.navigation.toc, 0);
      return JSON.stringify(entries);
    }
  };

  window.addEventListener("error", function (event) {
    if (!ready) fail(event && event.message);
  });

  connectChannel();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
