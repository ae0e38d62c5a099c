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
  // epub.js leaves its promises pending for ever when the file is not a book it can read, so
  // the page gives up on its own: at once when the opening fails, else after this long.
  var OPEN_TIME_LIMIT_MS = 60000;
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

  function applyConfig() {
    document.documentElement.style.setProperty("--page", config.page);
    document.body.style.background = config.page;
    var viewer = document.getElementById("viewer");
    viewer.style.left = config.margin + "px";
    viewer.style.right = config.margin + "px";
    if (!rendition) return;
    var rules = {
      "html, body": { "background": config.page + " !important", "color": config.ink + " !important" },
      "body": { "font-size": Math.round(config.fontScale * 100) + "% !important",
                "line-height": config.lineHeight + " !important" },
      "a": { "color": "inherit !important" }
    };
    var family = fontFamily();
    if (family) {
      rules["body, p, div, span, li, blockquote, h1, h2, h3, h4, h5, h6"] = { "font-family": family + " !important" };
    }
    if (!config.publisherStyles) {
      rules["p, li, blockquote"] = { "line-height": config.lineHeight + " !important" };
    }
    rendition.themes.register("tobrin", rules);
    rendition.themes.select("tobrin");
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

  function report(location) {
    if (!location || !location.start) return;
    lastLocation = location;
    var start = location.start;
    var percentage = 0;
    var page = 0;
    var pages = 0;
    if (locationsReady) {
      percentage = book.locations.percentageFromCfi(start.cfi);
      page = book.locations.locationFromCfi(start.cfi) + 1;
      pages = book.locations.length();
    } else if (book.spine && book.spine.length) {
      percentage = start.index / book.spine.length;
    }
    if (!isFinite(percentage)) percentage = 0;
    post("progress", {
      cfi: start.cfi,
      href: start.href,
      percentage: Math.min(1, Math.max(0, percentage)),
      page: page,
      pages: pages,
      locationsReady: locationsReady,
      chapter: chapterOf(start.href)
    });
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
          if (book.locations.length() > 0) return;
        } catch (e) { /* made again below */ }
      }
      return book.locations.generate(1024).then(function () {
        post("locations", { json: book.locations.save() });
      });
    }).then(function () {
      locationsReady = book.locations.length() > 0;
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
      var percent = parseFloat(params.get("percent"));
      if (!target && isFinite(percent) && percent > 0 && book.spine && book.spine.length) {
        var index = Math.min(book.spine.length - 1, Math.floor(percent * book.spine.length));
        var item = book.spine.get(index);
        if (item) target = item.href;
      }
      return rendition.display(target).catch(function () { return rendition.display(); });
    }).then(function () {
      window.clearTimeout(openTimer);
      ready = true;
      post("ready", {});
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
      if (locationsReady) {
        var cfi = book.locations.cfiFromPercentage(Math.min(1, Math.max(0, fraction)));
        if (cfi) { rendition.display(cfi); return; }
      }
      var index = Math.min(book.spine.length - 1, Math.floor(fraction * book.spine.length));
      var item = book.spine.get(index);
      if (item) rendition.display(item.href);
    },
    go: function (href) { if (rendition && typeof href === "string") rendition.display(href); },
    prev: function () { if (rendition) rendition.prev(); },
    next: function () { if (rendition) rendition.next(); },
    key: function (name) {
      if (!rendition || !ready) return false;
      switch (name) {
        case "ArrowRight": case "PageDown": case " ":
          rendition.next();
          return true;
        case "ArrowLeft": case "PageUp":
          rendition.prev();
          return true;
        case "Escape":
          post("chrome", { type: "escape" });
          return true;
      }
      return false;
    },
    pointer: function (x, y) {
      var width = window.innerWidth || 1;
      if (x < width * 0.25) rendition.prev();
      else if (x > width * 0.75) rendition.next();
      else post("chrome", { type: "toggle" });
    },
    relayout: function () {
      if (rendition) {
        try { rendition.resize(); } catch (e) { /* nothing to lay out yet */ }
      }
    },
    toc: function () {
      var entries = [];
      function walk(items, depth) {
        (items || []).forEach(function (item) {
          entries.push({ label: (item.label || "").trim(), href: item.href || "", depth: depth });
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
