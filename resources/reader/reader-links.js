// The links in the book's chapters: the reader page follows them itself, through the
// application, and tells whether a click on the page fell on one.
(function (reader) {
  "use strict";

  var state = reader.page.state;
  var post = reader.bridge.post;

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
      if (!href || /^[a-z][a-z0-9+.\-]*:/i.test(href) || !state.rendition) return;
      var section = state.book.spine.get(sectionIndex);
      if (!section) return;
      var target;
      try { target = new URL(href, section.url); } catch (e) { return; }
      var path = state.book.path.relative(window.decodeURIComponent(target.pathname));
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

  // Whether a click at a point of the page was a link's: one lies under the point, or one was
  // followed a moment ago.
  function linkClicked(x, y) {
    return !!linkAt(x, y) || Date.now() - lastLinkClick < LINK_CLICK_WINDOW_MS;
  }

  reader.links = { guardLinks: guardLinks, linkClicked: linkClicked };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
