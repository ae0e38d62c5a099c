// The reader page: shows the book the application serves under "book/" (its entries, unpacked
// and measured by the application; "entries.json" tells their sizes) with epub.js, takes its
// start position and typography from the query, answers the application's calls on
// window.tobrin and posts its messages ("progress", "ready", "error", "chrome", "locations",
// "drawn", "resized", "link") over the web channel.
(function () {
  "use strict";

  var params = new URLSearchParams(window.location.search);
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
  // The fraction a place was estimated for from the spine, reached exactly once the book's
  // locations are known unless the reader moves first; null when none.
  var pendingStart = null;
  // Whether the shown place is one the page was put at (its start, a jump) rather than one
  // the reader went to. Such a place is told as a landing: it is shown, never sent on.
  var placed = true;
  // The size of the page the book was last laid out for ("width x height").
  var laidOutSize = null;
  // The reader's own place: the start of the screen its last move, jump or start showed. Every
  // relayout lays the book out again at this place, never at the start of whatever screen the
  // new layout happened to show there, which begins earlier: each relayout would move the
  // reader back, and the moves would add up.
  var anchor = null;
  // Whether a relayout is under way: the screens it shows are neither reported nor the anchor.
  var relayingOut = false;
  // The size of the page the book is laid out for. Between a change of the page's size and its
  // relayout the book library tells screens of the old layout measured in the new size (a
  // scroll held to a narrower page), which are no place of the reader's; and once it has told
  // one, it takes the new size for laid out and would not lay the page out again by itself.
  var layoutSize = null;
  // The number of the last relayout begun; one that ends late ends nothing begun after it.
  var relayouts = 0;
  // Whether a report was held back while the page laid out again; made once it is done.
  var reportHeld = false;
  // Whether the typography changed in a way that moves the text since the page was laid out.
  var typographyMoved = false;
  function viewSize() {
    return window.innerWidth + "x" + window.innerHeight;
  }
  // epub.js leaves its promises pending for ever when the file is not a book it can read, so
  // the page gives up on its own: at once when the opening fails, else after this long.
  var OPEN_TIME_LIMIT_MS = 60000;
  var NOTHING_TO_READ = "This book has nothing to read: it lists no chapters.";
  var NOT_A_BOOK = window.TobrinReader.sections.NOT_A_BOOK;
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

  // The other parts of the page (reader-bridge.js, reader-sections.js, reader-locations.js,
  // reader-screens.js, reader-places.js).
  var bridgeOfPage = window.TobrinReader.bridge;
  var screens = window.TobrinReader.screens;
  var sections = window.TobrinReader.sections;
  var locations = window.TobrinReader.locations;
  var places = window.TobrinReader.places;
  var post = bridgeOfPage.post;
  var readMeasured = sections.readMeasured;
  var installSectionLoading = sections.installSectionLoading;
  var buildLocations = locations.buildLocations;
  var leftOutOfKeptMap = locations.leftOutOfKeptMap;
  var countInLeftOut = locations.countInLeftOut;
  var noteShownScreen = locations.noteShownScreen;
  var spineFraction = locations.spineFraction;
  var locationForFraction = locations.locationForFraction;
  var screenPlace = locations.screenPlace;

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

  // Links inside the book are followed here, and only here: the book library sets a handler of
  // its own on each link, which would show the target at once, before the application has made
  // the move (and so without its placing), so the click goes no further than this page. A link
  // with a scheme of its own (mailto:, http:, file:…) leads out of the book: it does nothing.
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
      event.stopPropagation();
      lastLinkClick = Date.now();
      var href = linkHref(link).trim();
      if (!href || /^[a-z][a-z0-9+.\-]*:/i.test(href) || !rendition) return;
      var section = book.spine.get(sectionIndex);
      if (!section) return;
      var target;
      try { target = new URL(href, section.url); } catch (e) { return; }
      var path = book.path.relative(window.decodeURIComponent(target.pathname));
      // The application makes the move, as it makes a key's: it says so while a long chapter
      // is laid out, and keeps the keys pressed meanwhile out of the page.
      post("link", { href: path + target.hash });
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

  // The settings that move the text (the colours only repaint it).
  var LAYOUT_KEYS = ["fontScale", "lineHeight", "margin", "publisherStyles", "typeface"];

  // `restyle` false leaves the chapters shown as they are: a relayout follows, which styles the
  // chapters it shows, and styling a long one first would only lay it out twice.
  function applyConfig(restyle) {
    document.documentElement.style.setProperty("--page", config.page);
    document.body.style.background = config.page;
    var viewer = document.getElementById("viewer");
    viewer.style.left = config.margin + "px";
    viewer.style.right = config.margin + "px";
    if (!rendition) return;
    installHooks();
    if (restyle !== false) rendition.getContents().forEach(function (contents) { styleDocument(contents.document); });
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

  // A page laid out again at another size shows the screen that holds the first text shown
  // before. The reader did not go there: it is told as a landing and never sent on, so a bar
  // taking its room above the page, or a window made smaller, never moves the position the
  // server keeps.
  function noteLayout() {
    var size = viewSize();
    if (ready && laidOutSize !== null && size !== laidOutSize) placed = true;
    laidOutSize = size;
  }

  // A screen shown: the anchor, and reported, unless a relayout showed it or a place is still
  // being placed.
  function relocated(location) {
    if (placing || relayingOut || (layoutSize !== null && layoutSize !== viewSize())) return;
    if (location && location.start && location.start.cfi) anchor = shownPlace(location).cfi;
    report(location);
  }

  // The place a screen shown stands for and is told by (screenPlace): a screen of pictures alone
  // by its first picture, not by the text the book library names for it on another screen.
  function shownPlace(location) {
    // The screen's first character, which the book library can tell a word early: another
    // computer sent there, or a relayout placed there, shows this screen.
    var first = places.screenStart(location.start.cfi);
    if (!locationsReady) return { index: -1, cfi: first };
    var told = Object.assign({}, location, { start: Object.assign({}, location.start, { cfi: first }) });
    var container = rendition.manager && rendition.manager.container;
    return screenPlace(told, shownViews(), container ? container.getBoundingClientRect() : null, targetOnScreen);
  }

  // The chapters shown, each with its document.
  function shownViews() {
    var views = rendition.manager && rendition.manager.views ? rendition.manager.views.all() : [];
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
        var section = book.spine.get(target);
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
      var screen = rendition.manager.container.getBoundingClientRect();
      return left >= screen.left - 1 && left < screen.right - 1;
    } catch (e) {
      return true;
    }
  }

  // Whether the chapter of `target` (a place's CFI, or an address) is the one shown.
  function sectionShown(target) {
    try {
      var index = new ePub.CFI().isCfiString(target) ? new ePub.CFI(target).spinePos : book.spine.get(target).index;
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
        return rendition.display(target).then(null, function () {}).then(function () {
          return rendition.q.enqueue(function () {});
        }).then(place);
      });
    }
    return place().then(null, function () {}).then(function () {
      return rendition.q.enqueue(function () {});
    });
  }

  // Whether a move to a place (a link, a contents entry, a jump, the start) is being placed:
  // the screen its first placement shows is no place of the reader's.
  var placing = false;
  var placings = 0;

  // Shows `target` for a move to a place: placed once, and again until its chapter has stopped
  // changing with the target on screen; then that screen is the anchor and is told. Rejects as
  // the book library's display does.
  function showPlace(target) {
    if (!target) return rendition.display(target);
    var number = ++placings;
    placing = true;
    // Nothing is drawn of a chapter laid out for the place until the place is on screen.
    if (!sectionShown(target)) screens.hold();
    var shown = rendition.display(target);
    return shown.then(function () {
      target = places.textPlaceOf(target);
      if (!targetOnScreen(target)) screens.hold();
      return placeAgain(target, function () { return number === placings; });
    }).then(function () {
      endPlacing(number, target);
    }, function (error) {
      endPlacing(number, target);
      throw error;
    });
  }

  function endPlacing(number, target) {
    if (number === placings) screens.release();
    if (!placing || number !== placings) return;
    placing = false;
    var location = rendition.location;
    if (!location || !location.start) return;
    // A size changed meanwhile: the screen shown is measured against a layout that is no
    // longer the page's. The place the reader went to is the anchor, and the screen the
    // relayout shows it on is told.
    if (layoutSize !== null && layoutSize !== viewSize()) {
      keepForRelayout(target);
      return;
    }
    // A move that did not reach its target shows no place of the reader's: it is neither the
    // anchor nor told.
    if (!targetOnScreen(target) || !places.textLaidOut(target)) return;
    relocated(location);
  }

  // The reader went to `place` while the page's size changed under it: the place is the anchor,
  // and the relayout for the new size tells the screen it shows there as the reader's move.
  function keepForRelayout(place) {
    anchor = place;
    laidOutSize = null;
    reportHeld = true;
  }

  function report(location) {
    // The move being placed tells its screen once it is placed.
    if (placing) return;
    if (relayingOut) {
      reportHeld = true;
      return;
    }
    noteLayout();
    if (!startReached || !location || !location.start) return;
    lastLocation = location;
    var start = location.start;
    var percentage = 0;
    var page = 0;
    var pages = 0;
    var place = shownPlace(location);
    if (locationsReady) {
      percentage = book.locations.percentageFromLocation(place.index);
      page = place.index + 1;
      pages = book.locations.length();
    } else {
      percentage = spineFraction(start);
    }
    if (!isFinite(percentage)) percentage = 0;
    post("progress", {
      cfi: place.cfi,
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
  // where the reader went, and a place still waiting for the locations to be refined stays
  // where it is.
  function readerMoved() {
    placed = false;
    laidOutSize = viewSize();
    pendingStart = null;
    startReached = true;
  }

  // The place a fraction lands on, or null until the locations are known. The whole book is its
  // last screen, which the last location may start before: the book library's own end place.
  function landingCfi(fraction) {
    if (!locationsReady) return null;
    var cfi = fraction >= 1 ? book.locations.cfiFromPercentage(1)
                            : book.locations.cfiFromLocation(locationForFraction(fraction, book.locations.total));
    return typeof cfi === "string" && cfi ? cfi : null;
  }

  // The rule the location map is made by (reader-locations.js); a map kept under another one
  // (a bare list of an earlier version) is made again, or its places would not be another
  // computer's.
  var MAP_VERSION = 3;

  function keptLocations(text) {
    if (!text) return null;
    try {
      var kept = JSON.parse(text);
      if (kept && kept.map === MAP_VERSION && Array.isArray(kept.locations)) return JSON.stringify(kept.locations);
    } catch (e) { /* made again */ }
    return null;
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
      var kept = keptLocations(text);
      if (kept) {
        try {
          book.locations.load(kept);
          if (book.locations.length() > 0) return leftOutOfKeptMap(1024);
        } catch (e) { /* made again below */ }
      }
      return buildLocations(1024).then(function (leftOut) {
        post("locations", { json: JSON.stringify({ map: MAP_VERSION, locations: JSON.parse(book.locations.save()) }) });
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
          return showPlace(cfi).catch(function () { /* stays at the first paint */ }).then(reachStart);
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
      // Opened as a folder of files, each served by the application; its pictures, style
      // sheets and fonts are left for the chapters to ask for, so one that cannot be read is
      // left out of its chapter alone.
      book = ePub("book/", { openAs: "directory", replacements: "none" });
      sections.attach(book);
      locations.attach(book);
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
    places.attach(book, rendition, shownViews);
    rendition.on("relocated", noteShownScreen);
    rendition.on("relocated", relocated);
    rendition.on("resized", function () { resized = true; });
    // The book library lays the page out again by itself on every change of the window's size,
    // at the start of the screen shown then; the application asks for each relayout instead,
    // once the size has settled, and it is made at the reader's anchor.
    rendition.on("attached", function () {
      var stage = rendition.manager && rendition.manager.stage;
      if (stage && stage.resizeFunc) window.removeEventListener("resize", stage.resizeFunc, false);
      layoutSize = viewSize();
    });
    rendition.on("displayerror", displayFailed);
    // The book's own promises never settle on a file that is not an EPUB (not a zip, no
    // container, no package); this event is the only word of it.
    book.on("openFailed", function () {
      if (!ready) fail(NOT_A_BOOK);
    });
    var openTimer = window.setTimeout(function () {
      if (!ready) fail("The book took too long to open.");
    }, OPEN_TIME_LIMIT_MS);
    var target = params.get("cfi") || undefined;
    Promise.all([book.ready, readMeasured()]).then(function () {
      // The book library's words for an empty reading order are its own; these are the reader's.
      if (!book.spine || !book.spine.first()) throw new Error(NOTHING_TO_READ);
      // A book it can read: its first screen is bounded by the application, by the time the
      // renderer spends on it, which the clock of a loaded machine would cut short.
      window.clearTimeout(openTimer);
      installSectionLoading();
      var percent = parseFloat(params.get("percent"));
      if (!target && isFinite(percent) && percent > 0 && book.spine && book.spine.length) {
        // A saved place is exact; a fraction is shown at once by the spine's estimate (the
        // chapter holding it) and reached exactly once the locations are known.
        pendingStart = Math.min(1, percent);
        var item = spineItemAt(pendingStart);
        if (item) target = item.href;
      }
      return showPlace(target).catch(function () { return rendition.display(); });
    }).then(function () {
      window.clearTimeout(openTimer);
      ready = true;
      post("ready", {});
      // The application waits for the first screen as for a move (numbered 0).
      afterDraw(function () { post("drawn", { move: 0 }); });
      reachStart();
      return readLocations();
    }).catch(function (e) {
      fail(e && e.message);
    });
  }

  // Set when the book library lays the page out for a new size.
  var resized = false;

  // A new size reaches the page only once its renderer is free, which in a long chapter may be
  // long after the application saw the window change: the page then asks for the relayout
  // itself, once its size has settled.
  var RESIZE_SETTLE_MS = 150;
  var resizeSettling = null;
  window.addEventListener("resize", function () {
    if (!ready) return;
    window.clearTimeout(resizeSettling);
    resizeSettling = window.setTimeout(function () { post("resized", {}); }, RESIZE_SETTLE_MS);
  });

  // Lays the book out again, for the page's size and typography now, at the reader's anchor;
  // null when nothing changed since it was laid out. The screens it shows are not reported: the
  // reader has not moved.
  function layOutAgain() {
    if (!rendition || !ready) return null;
    // A move answered a moment ago tells its screen only on the next frames: the book library's
    // queue holds that telling, and the anchor is read once it has run.
    return rendition.q.enqueue(function () {}).then(function () {
      // Before the reader's first screen is told (a start laid out for an older size), the place
      // shown stands for it, and stays the anchor through every relayout until the reader moves.
      if (!anchor) anchor = rendition.location && rendition.location.start && rendition.location.start.cfi;
      var target = anchor;
      if (!target) return null;
      var laying = null;
      var sized = layoutSize === viewSize();
      layoutSize = viewSize();
      try {
        // For a new size the book library clears the page and shows `target` by itself.
        resized = false;
        rendition.resize(undefined, undefined, target);
        if (resized) {
          laying = rendition.q.enqueue(function () {});
        } else if (typographyMoved || !sized) {
          rendition.clear();
          laying = rendition.display(target);
        }
      } catch (e) {
        laying = null;
      }
      typographyMoved = false;
      if (!laying) return null;
      var number = ++relayouts;
      var placingsBefore = placings;
      relayingOut = true;
      // Placed before the chapter has stopped changing, the anchor may be held short of its place
      // or pushed off the screen; it is placed again until it is on screen.
      return laying.then(null, function () {}).then(function () {
        return placeAgain(target, function () { return placings === placingsBefore; });
      }).then(function () { endRelayout(number); });
    });
  }

  // A page turn, done once the book library has told the screen it went to. When the page's size
  // changed before it told it (within a frame of the turn), that screen was not taken; it is
  // still the reader's place, measured in the layout the turn was made in.
  function turned(turning) {
    return Promise.resolve(turning).then(function () {
      return rendition.q.enqueue(function () {});
    }).then(function () {
      var location = rendition.location;
      if (relayingOut || placing || !location || !location.start || !location.start.cfi) return;
      if (layoutSize !== null && layoutSize !== viewSize()) {
        var to = turnedTo || location.start.cfi;
        if (anchor !== to) keepForRelayout(to);
      }
    });
  }

  // The start of the screen the last turn went to, measured as soon as it was made, in the layout
  // it was made in; null when the page's size had changed by then. The book library tells that
  // screen only a frame later, and a size change that reaches the page meanwhile has it measured
  // against another width: a place screens away.
  var turnedTo = null;

  // A page turn (forward or back), as the book library's own, measuring the screen it goes to.
  function turn(forward) {
    turnedTo = null;
    var turning = rendition.q.enqueue(function () {
      var going = forward ? rendition.manager.next() : rendition.manager.prev();
      return Promise.resolve(going).then(function () {
        if (layoutSize !== viewSize()) return;
        var shown = rendition.manager.currentLocation();
        var told = shown && shown.length && shown[0].mapping ? shown[0].mapping.start : null;
        turnedTo = told ? places.screenStart(told) : null;
      });
    }).then(function () {
      return rendition.reportLocation();
    });
    return turned(turning);
  }

  // Makes `move` from a page laid out for its size now: a move asked before the relayout of a
  // new size would start from the old layout.
  function laidOut(move) {
    if (!ready || layoutSize === null || layoutSize === viewSize()) return move();
    return Promise.resolve(layOutAgain()).then(move);
  }

  function endRelayout(number) {
    if (!relayingOut || number !== relayouts) return;
    relayingOut = false;
    if (reportHeld) {
      reportHeld = false;
      report(rendition.currentLocation());
    }
  }

  window.tobrin = {
    apply: function (next) {
      if (!next || typeof next !== "object") return false;
      var moves = false;
      Object.keys(config).forEach(function (key) {
        if (next[key] === undefined) return;
        if (LAYOUT_KEYS.indexOf(key) >= 0 && next[key] !== config[key]) moves = true;
        config[key] = next[key];
      });
      // The application lays the page out again after each change, at the reader's place; until
      // the page is ready, the chapter being opened is styled where it is.
      if (moves && ready) typographyMoved = true;
      applyConfig(!typographyMoved);
      return true;
    },
    // Which location a fraction lands on in a map of total + 1 locations.
    locationForFraction: function (fraction, total) { return locationForFraction(fraction, total); },
    // A move the application asks for ("next", "prev", "go" to an address, "fraction", or
    // "pointer" at a point), answered with "drawn" and its number once the page shows where it
    // went. The application makes the next move only then, so none waits in the page while it
    // lays out a long part of the book. False when the page cannot take it (no answer follows).
    move: function (id, kind, a, b) {
      if (!rendition || !book) return false;
      var moving = null;
      try {
        if (kind === "next") { readerMoved(); moving = laidOut(function () { return turn(true); }); }
        else if (kind === "prev") { readerMoved(); moving = laidOut(function () { return turn(false); }); }
        else if (kind === "go" && typeof a === "string") {
          readerMoved();
          moving = laidOut(function () { return showPlace(a); });
        }
        else if (kind === "fraction" && typeof a === "number" && isFinite(a)) {
          moving = laidOut(function () { return goFraction(a); });
        }
        else if (kind === "pointer" && isFinite(a) && isFinite(b)) moving = pointer(a, b);
        else if (kind === "relayout") moving = layOutAgain();
        else return false;
      } catch (e) {
        moving = null;
      }
      answerWhenDrawn(id, moving);
      return true;
    },
    toc: function () {
      if (ncxContents) return JSON.stringify(ncxContents.map(markNowhere));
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
      return JSON.stringify(entries.map(markNowhere));
    }
  };

  // An entry whose address names no part of the book (the book library would refuse to go
  // there) is marked, so that the contents show it as leading nowhere.
  function markNowhere(entry) {
    var found = null;
    try { found = entry.href && book ? book.spine.get(entry.href) : null; } catch (e) { found = null; }
    return found ? entry : { label: entry.label, href: entry.href, depth: entry.depth, nowhere: true };
  }

  // A jump the application asked for: where it lands is a place the page was put at.
  function goFraction(fraction) {
    placed = true;
    var share = Math.min(1, Math.max(0, fraction));
    var cfi = landingCfi(share);
    if (cfi) {
      pendingStart = null;
      startReached = true;
      return showPlace(cfi);
    }
    // Without the locations the jump lands at once on the spine's estimate, the chapter
    // holding the fraction, and is told as such; the place itself is reached once they are
    // known, unless the reader has moved on by then.
    pendingStart = share;
    startReached = true;
    var item = spineItemAt(share);
    return item ? showPlace(item.href) : null;
  }

  // The section of the reading order a fraction of the book falls in, by the spine alone.
  function spineItemAt(fraction) {
    var index = Math.min(book.spine.length - 1, Math.floor(fraction * book.spine.length));
    return book.spine.get(index);
  }

  // A click beside links turns the page at the outer quarters, and shows or hides the chrome in
  // between; a link follows itself wherever it lies.
  function pointer(x, y) {
    if (linkAt(x, y) || Date.now() - lastLinkClick < LINK_CLICK_WINDOW_MS) return null;
    var width = window.innerWidth || 1;
    if (x < width * 0.25) { readerMoved(); return turn(false); }
    if (x > width * 0.75) { readerMoved(); return turn(true); }
    post("chrome", { type: "toggle" });
    return null;
  }

  // Runs `then` once what the page shows now has been drawn: the callbacks of the next frame run
  // before its layout and paint, and a task they post only once those are done. A hidden page
  // draws nothing and answers at once.
  function afterDraw(then) {
    if (document.hidden) { window.setTimeout(then, 0); return; }
    window.requestAnimationFrame(function () { window.setTimeout(then, 0); });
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
    endRelayout(relayouts);
    placing = false;
    screens.release();
    if (moveOnItsWay) {
      var move = moveOnItsWay;
      moveOnItsWay = null;
      move.answered = true;
      afterDraw(function () { post("drawn", { move: move.id }); });
    }
  }

  window.addEventListener("error", function (event) {
    if (!ready) fail(event && event.message);
  });

  bridgeOfPage.connect();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
