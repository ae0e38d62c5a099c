// The reader page: shows the book the application serves under "book/" (its entries, unpacked
// and measured by the application; "entries.json" tells their sizes) with epub.js, takes its
// start position and typography from the query, answers the application's calls on
// window.tobrin and posts its messages ("progress", "ready", "error", "chrome", "locations",
// "drawn", "resized", "link") over the web channel. It opens the book, styles its chapters and
// lists its contents; its links, the placing of a place, the reports and the moves are parts of
// their own, and all share the book and where the page stands through reader-page.js.
(function () {
  "use strict";

  var params = new URLSearchParams(window.location.search);
  var failed = false;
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
  // reader-places.js, reader-page.js, reader-links.js, reader-placing.js, reader-reports.js,
  // reader-moves.js).
  var bridgeOfPage = window.TobrinReader.bridge;
  var sections = window.TobrinReader.sections;
  var locations = window.TobrinReader.locations;
  var places = window.TobrinReader.places;
  var state = window.TobrinReader.page.state;
  var viewSize = window.TobrinReader.page.viewSize;
  var post = bridgeOfPage.post;
  var readMeasured = sections.readMeasured;
  var installSectionLoading = sections.installSectionLoading;
  var noteShownScreen = locations.noteShownScreen;
  var locationForFraction = locations.locationForFraction;
  var afterDraw = window.TobrinReader.page.afterDraw;
  var guardLinks = window.TobrinReader.links.guardLinks;
  var shownViews = window.TobrinReader.placing.shownViews;
  var showPlace = window.TobrinReader.placing.showPlace;
  var relocated = window.TobrinReader.reports.relocated;
  var reachStart = window.TobrinReader.reports.reachStart;
  var readerMoved = window.TobrinReader.reports.readerMoved;
  var readLocations = window.TobrinReader.reports.readLocations;
  var layOutAgain = window.TobrinReader.moves.layOutAgain;
  var laidOut = window.TobrinReader.moves.laidOut;
  var turn = window.TobrinReader.moves.turn;
  var goFraction = window.TobrinReader.moves.goFraction;
  var spineItemAt = window.TobrinReader.moves.spineItemAt;
  var pointer = window.TobrinReader.moves.pointer;
  var answerWhenDrawn = window.TobrinReader.moves.answerWhenDrawn;
  var displayFailed = window.TobrinReader.moves.displayFailed;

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

  function installHooks() {
    if (hooksInstalled || !state.rendition) return;
    hooksInstalled = true;
    state.rendition.hooks.content.register(function (contents) {
      styleDocument(contents.document);
      guardLinks(contents.document, contents.sectionIndex);
    });
    if (state.book && state.book.loaded && state.book.loaded.navigation) {
      state.book.loaded.navigation.then(readNcxContents).catch(function () { /* the book library's list stays */ });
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
    if (!state.rendition) return;
    installHooks();
    if (restyle !== false) state.rendition.getContents().forEach(function (contents) { styleDocument(contents.document); });
  }

  // The contents list, at most this long and this deep (the application keeps no more).
  var MAX_CONTENTS = 10000;
  var MAX_DEPTH = 64;
  var ncxContents = null;

  // An NCX contents file read by its nesting. The book library nests entries by their ids,
  // which loses every entry that shares an id with another.
  function readNcxContents() {
    var packaging = state.book.packaging || {};
    if (packaging.navPath || !packaging.ncxPath) return;
    return state.book.load(packaging.ncxPath).then(function (xml) {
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

  function start() {
    applyConfig();
    try {
      // Opened as a folder of files, each served by the application; its pictures, style
      // sheets and fonts are left for the chapters to ask for, so one that cannot be read is
      // left out of its chapter alone.
      state.book = ePub("book/", { openAs: "directory", replacements: "none" });
      sections.attach(state.book);
      locations.attach(state.book);
    } catch (e) {
      fail(e && e.message);
      return;
    }
    state.rendition = state.book.renderTo("viewer", {
      width: "100%",
      height: "100%",
      flow: "paginated",
      spread: "none",
      allowScriptedContent: false
    });
    applyConfig();
    places.attach(state.book, state.rendition, shownViews);
    state.rendition.on("relocated", noteShownScreen);
    state.rendition.on("relocated", relocated);
    state.rendition.on("resized", window.TobrinReader.moves.noteResized);
    // The book library lays the page out again by itself on every change of the window's size,
    // at the start of the screen shown then; the application asks for each relayout instead,
    // once the size has settled, and it is made at the reader's anchor.
    state.rendition.on("attached", function () {
      var stage = state.rendition.manager && state.rendition.manager.stage;
      if (stage && stage.resizeFunc) window.removeEventListener("resize", stage.resizeFunc, false);
      state.layoutSize = viewSize();
    });
    state.rendition.on("displayerror", displayFailed);
    // The book's own promises never settle on a file that is not an EPUB (not a zip, no
    // container, no package); this event is the only word of it.
    state.book.on("openFailed", function () {
      if (!state.ready) fail(NOT_A_BOOK);
    });
    var openTimer = window.setTimeout(function () {
      if (!state.ready) fail("The book took too long to open.");
    }, OPEN_TIME_LIMIT_MS);
    var target = params.get("cfi") || undefined;
    Promise.all([state.book.ready, readMeasured()]).then(function () {
      // The book library's words for an empty reading order are its own; these are the reader's.
      if (!state.book.spine || !state.book.spine.first()) throw new Error(NOTHING_TO_READ);
      // A book it can read: its first screen is bounded by the application, by the time the
      // renderer spends on it, which the clock of a loaded machine would cut short.
      window.clearTimeout(openTimer);
      installSectionLoading();
      var percent = parseFloat(params.get("percent"));
      if (!target && isFinite(percent) && percent > 0 && state.book.spine && state.book.spine.length) {
        // A saved place is exact; a fraction is shown at once by the spine's estimate (the
        // chapter holding it) and reached exactly once the locations are known.
        state.pendingStart = Math.min(1, percent);
        var item = spineItemAt(state.pendingStart);
        if (item) target = item.href;
      }
      return showPlace(target).catch(function () { return state.rendition.display(); });
    }).then(function () {
      window.clearTimeout(openTimer);
      state.ready = true;
      post("ready", {});
      // The application waits for the first screen as for a move (numbered 0).
      afterDraw(function () { post("drawn", { move: 0 }); });
      reachStart();
      return readLocations();
    }).catch(function (e) {
      fail(e && e.message);
    });
  }

  // A new size reaches the page only once its renderer is free, which in a long chapter may be
  // long after the application saw the window change: the page then asks for the relayout
  // itself, once its size has settled.
  var RESIZE_SETTLE_MS = 150;
  var resizeSettling = null;
  window.addEventListener("resize", function () {
    if (!state.ready) return;
    window.clearTimeout(resizeSettling);
    resizeSettling = window.setTimeout(function () { post("resized", {}); }, RESIZE_SETTLE_MS);
  });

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
      if (moves && state.ready) state.typographyMoved = true;
      applyConfig(!state.typographyMoved);
      return true;
    },
    // Which location a fraction lands on in a map of total + 1 locations.
    locationForFraction: function (fraction, total) { return locationForFraction(fraction, total); },
    // A move the application asks for ("next", "prev", "go" to an address, "fraction", or
    // "pointer" at a point), answered with "drawn" and its number once the page shows where it
    // went. The application makes the next move only then, so none waits in the page while it
    // lays out a long part of the book. False when the page cannot take it (no answer follows).
    move: function (id, kind, a, b) {
      if (!state.rendition || !state.book) return false;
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
      if (state.book && state.book.navigation) walk(state.book.navigation.toc, 0);
      return JSON.stringify(entries.map(markNowhere));
    }
  };

  // An entry whose address names no part of the book (the book library would refuse to go
  // there) is marked, so that the contents show it as leading nowhere.
  function markNowhere(entry) {
    var found = null;
    try { found = entry.href && state.book ? state.book.spine.get(entry.href) : null; } catch (e) { found = null; }
    return found ? entry : { label: entry.label, href: entry.href, depth: entry.depth, nowhere: true };
  }

  window.addEventListener("error", function (event) {
    if (!state.ready) fail(event && event.message);
  });

  bridgeOfPage.connect();
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();