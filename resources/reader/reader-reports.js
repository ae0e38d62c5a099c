// What the reader page tells the application of where the reader stands: the screen shown,
// reported once the page stands where the reading stands and never while a place is placed or
// the page laid out again; the reader's anchor; and the book's location map, kept or made, by
// which a place is told as a share of the book.
(function (reader) {
  "use strict";

  var state = reader.page.state;
  var viewSize = reader.page.viewSize;
  var places = reader.places;
  var locations = reader.locations;
  var post = reader.bridge.post;
  var lastLocation = null;

  // The label of the contents entry for the chapter `href` is in; "" when none.
  function chapterOf(href) {
    if (!state.book || !state.book.navigation || !href) return "";
    var found = "";
    var base = href.split("#")[0];
    state.book.navigation.forEach(function (item) {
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
    if (state.ready && state.laidOutSize !== null && size !== state.laidOutSize) state.placed = true;
    state.laidOutSize = size;
  }

  // A screen shown: the anchor, and reported, unless a relayout showed it or a place is still
  // being placed.
  function relocated(location) {
    if (state.placing || state.relayingOut || (state.layoutSize !== null && state.layoutSize !== viewSize())) return;
    if (location && location.start && location.start.cfi) state.anchor = shownPlace(location).cfi;
    report(location);
  }

  // The place a screen shown stands for and is told by (screenPlace): a screen of pictures alone
  // by its first picture, not by the text the book library names for it on another screen.
  function shownPlace(location) {
    // The screen's first character, which the book library can tell a word early: another
    // computer sent there, or a relayout placed there, shows this screen.
    var first = places.screenStart(location.start.cfi);
    if (!state.locationsReady) return { index: -1, cfi: first };
    var told = Object.assign({}, location, { start: Object.assign({}, location.start, { cfi: first }) });
    var container = state.rendition.manager && state.rendition.manager.container;
    var screen = container ? container.getBoundingClientRect() : null;
    return locations.screenPlace(told, reader.placing.shownViews(), screen, reader.placing.targetOnScreen);
  }

  // The reader went to `place` while the page's size changed under it: the place is the anchor,
  // and the relayout for the new size tells the screen it shows there as the reader's move.
  function keepForRelayout(place) {
    state.anchor = place;
    state.laidOutSize = null;
    state.reportHeld = true;
  }

  function report(location) {
    // The move being placed tells its screen once it is placed.
    if (state.placing) return;
    if (state.relayingOut) {
      state.reportHeld = true;
      return;
    }
    noteLayout();
    if (!state.startReached || !location || !location.start) return;
    lastLocation = location;
    var start = location.start;
    var percentage = 0;
    var page = 0;
    var pages = 0;
    var place = shownPlace(location);
    if (state.locationsReady) {
      percentage = state.book.locations.percentageFromLocation(place.index);
      page = place.index + 1;
      pages = state.book.locations.length();
    } else {
      percentage = locations.spineFraction(start);
    }
    if (!isFinite(percentage)) percentage = 0;
    post("progress", {
      cfi: place.cfi,
      href: start.href,
      percentage: Math.min(1, Math.max(0, percentage)),
      page: page,
      pages: pages,
      locationsReady: state.locationsReady,
      landing: state.placed,
      chapter: chapterOf(start.href)
    });
  }

  function reachStart() {
    state.startReached = true;
    if (state.rendition) report(state.rendition.currentLocation());
  }

  // The reader turned a page, followed a link or chose a place: from now on the page stands
  // where the reader went, and a place still waiting for the locations to be refined stays
  // where it is.
  function readerMoved() {
    state.placed = false;
    state.laidOutSize = viewSize();
    state.pendingStart = null;
    state.startReached = true;
  }

  // The place a fraction lands on, or null until the locations are known. The whole book is its
  // last screen, which the last location may start before: the book library's own end place.
  function landingCfi(fraction) {
    if (!state.locationsReady) return null;
    var map = state.book.locations;
    var cfi = fraction >= 1 ? map.cfiFromPercentage(1) : map.cfiFromLocation(locations.locationForFraction(fraction, map.total));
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
          state.book.locations.load(kept);
          if (state.book.locations.length() > 0) return locations.leftOutOfKeptMap(1024);
        } catch (e) { /* made again below */ }
      }
      return locations.buildLocations(1024).then(function (leftOut) {
        post("locations", { json: JSON.stringify({ map: MAP_VERSION, locations: JSON.parse(state.book.locations.save()) }) });
        return leftOut;
      });
    }).then(function (leftOut) {
      locations.countInLeftOut(leftOut || []);
      state.locationsReady = state.book.locations.length() > 0;
      if (state.pendingStart !== null) {
        var fraction = state.pendingStart;
        state.pendingStart = null;
        var cfi = landingCfi(fraction);
        if (cfi) {
          return reader.placing.showPlace(cfi).catch(function () { /* stays at the first paint */ }).then(reachStart);
        }
        reachStart();
        return;
      }
      if (state.rendition) report(state.rendition.currentLocation());
    });
  }


  reader.reports = {
    relocated: relocated,
    keepForRelayout: keepForRelayout,
    report: report,
    reachStart: reachStart,
    readerMoved: readerMoved,
    landingCfi: landingCfi,
    readLocations: readLocations
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
