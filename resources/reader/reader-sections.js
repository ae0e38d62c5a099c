// How the reader page reads the book's parts: only the entries the application measured and
// serves, each by its measured size; a part it cannot show becomes one page saying so.
(function (reader) {
  "use strict";

  var log = reader.bridge.log;
  var post = reader.bridge.post;
  var NOT_A_BOOK = "The file couldn\u2019t be opened as an EPUB book.";
  var book = null;

  // The book's entries as the application measured them, by name: what each unpacks to and
  // whether it unpacks at all. Only these are served.
  var BOOK_FOLDER = "book/";
  var measured = {};
  var measuredRead = null;
  // Whether any document of the book is past what the page can lay out or draw.
  var anyHeavy = false;

  function readMeasured() {
    if (measuredRead) return measuredRead;
    measuredRead = requestText("entries.json").catch(function () {
      throw new Error(NOT_A_BOOK);
    }).then(function (text) {
      var list = JSON.parse(text).entries;
      if (!Array.isArray(list)) throw new Error(NOT_A_BOOK);
      list.forEach(function (entry) {
        if (entry && typeof entry.name === "string") measured[entry.name] = entry;
        if (entry && entry.heavy) anyHeavy = true;
      });
    });
    return measuredRead;
  }

  // The text the application serves at `url` (relative to the page), or a rejection.
  function requestText(url) {
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      request.open("GET", url);
      request.onload = function () {
        if (request.status === 200 || request.status === 0) resolve(request.responseText);
        else reject(new Error("status " + request.status));
      };
      request.onerror = function () { reject(new Error("could not be read: " + url)); };
      request.send();
    });
  }

  // The entry the application measured at an address under the book's folder (decoded, its
  // query and fragment aside): its name, its size, whether it unpacks and whether it costs more
  // to lay out or draw than the page can spend; null for any other.
  function entryAt(address) {
    var base = new URL(BOOK_FOLDER, window.location.href).href;
    var url = String(address || "");
    if (url.lastIndexOf(base, 0) !== 0) return null;
    var name = "";
    try { name = window.decodeURIComponent(url.substr(base.length).split(/[?#]/)[0]); } catch (e) { return null; }
    var entry = Object.prototype.hasOwnProperty.call(measured, name) ? measured[name] : null;
    if (!entry || !(entry.size >= 0)) return null;
    return { name: name, size: entry.size, damaged: !!entry.damaged, heavy: !!entry.heavy };
  }

  // The measured entry of a section (its address under the book's folder, decoded), or null
  // when the book has none that can be read.
  function entryOf(section) {
    var url = String(section.url || "");
    var entry = entryAt(url);
    if (!entry || entry.damaged) return null;
    return { url: url, size: entry.size, heavy: entry.heavy };
  }

  // Whether `doc` (read from `baseUrl`) draws a document of the book that is past what the page
  // can draw: an SVG picture whose copies of its own shapes run to millions. The application
  // never serves it, but a section that shows it is a part that cannot be shown, as the same
  // drawing written into the section is. Links to it are no drawing.
  function drawsHeavyEntry(doc, baseUrl) {
    if (!anyHeavy) return false;
    var elements = doc.querySelectorAll("[src], [data], [poster], [srcset], [*|href]");
    for (var i = 0; i < elements.length; i++) {
      var element = elements[i];
      var kind = element.localName.toLowerCase();
      if (kind === "a" || kind === "area" || kind === "link") continue;
      for (var j = 0; j < element.attributes.length; j++) {
        var attribute = element.attributes[j];
        var addresses = [];
        if (attribute.localName === "srcset") {
          addresses = attribute.value.split(",").map(function (candidate) { return candidate.trim().split(/\s+/)[0]; });
        } else if (["src", "data", "poster", "href"].indexOf(attribute.localName) >= 0) {
          addresses = [attribute.value];
        }
        for (var k = 0; k < addresses.length; k++) {
          var url;
          try { url = new URL(addresses[k], baseUrl); } catch (e) { continue; }
          url.hash = "";
          var entry = entryAt(url.href);
          if (entry && entry.heavy) return true;
        }
      }
    }
    return false;
  }

  // A section the page cannot show (its data do not unpack, it is no document, its text is
  // longer than the page can lay out in reasonable time, or the application found it, or a
  // picture it draws, weighing more than that in other ways: nested past any book's depth, a
  // paragraph of megabytes, an SVG that copies its shapes a billion times) is shown as one page
  // saying so, so that the reader can turn past it, and Contents and jumps lead past it, as past
  // any other section. Eight MiB of text already take the page most of a minute and near a
  // gigabyte to lay out. The weight is known before the section is read, so no reader (not even
  // the HTML one that reads what the XML one refuses) ever spends time on such a section.
  var SECTION_LIMIT_CHARS = 8 * 1024 * 1024;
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

  // The parts the application left out of this opening: each took the page past its limits
  // before (its memory, or the time a layout may take), and the page was started again.
  var leftOut = new URLSearchParams(window.location.search).getAll("unshowable");

  // The section's document, or the message in its place. The book library's own reading never
  // settles when an entry fails to unpack, which left the page blank and every key unanswered.
  function readSection(section) {
    var found = entryOf(section);
    if (!found || found.heavy || found.size > SECTION_LIMIT_CHARS || leftOut.indexOf(section.href) >= 0) {
      return Promise.resolve(unshowableDocument());
    }
    return beforeReading(section).then(function () {
      return requestText(found.url);
    }).then(function (text) {
      if (typeof text !== "string" || text.length > SECTION_LIMIT_CHARS) return unshowableDocument();
      if (expandedLength(text) > SECTION_LIMIT_CHARS) return unshowableDocument();
      var doc = parseSection(text, section.url);
      var showable = doc && doc.documentElement && doc.getElementsByTagName("body").length > 0;
      if (!showable || drawsHeavyEntry(doc, section.url)) return unshowableDocument();
      return reader.sheets.inlineSheets(doc, section.url).catch(function (error) {
        log("The chapter's style sheets are left to the engine (" + section.href + ")", error);
      }).then(function () { return doc; });
    }).catch(function (error) {
      log("A part of the book could not be read (" + section.href + ")", error);
      return unshowableDocument();
    });
  }

  // A section's document from its text. One that is not well-formed XHTML (an entity it never
  // declares, such as &nbsp;, tags that cross) is read from the same text as HTML, as a browser
  // reads a web page, so that its text shows: read as XML it would show the engine's own error
  // box and nothing after the first fault.
  function parseSection(text, url) {
    var extension = extensionOf(url);
    if (extension !== "html" && extension !== "htm") {
      var doc = new DOMParser().parseFromString(text, "application/xhtml+xml");
      if (doc && doc.documentElement && !doc.getElementsByTagName("parsererror").length) return doc;
    }
    return new DOMParser().parseFromString(withoutInternalSubset(text), "text/html");
  }

  // The text with the declarations inside its document type left out: read as HTML they would
  // end the document type early and show as text.
  function withoutInternalSubset(text) {
    return text.replace(/<!DOCTYPE[^\[>]*\[[\s\S]*?\]\s*>/i, "<!DOCTYPE html>");
  }

  // What a section's reading waits for first; nothing, unless the page's tests hold a section
  // back to see the reader while the page lays it out.
  function beforeReading(section) {
    var wait = reader.sections.beforeReading;
    return Promise.resolve(typeof wait === "function" ? wait(section.href) : null).catch(function () { /* read now */ });
  }

  // How long a document's text grows when the entities its own declarations define are
  // expanded, worked out from the declarations rather than by parsing: the parser expands them
  // where nothing can interrupt it, and a few lines of declarations grow to gigabytes.
  function expandedLength(text) {
    if (!/<!ENTITY/i.test(text)) return text.length;
    var declared = {};
    var declaration = /<!ENTITY\s+([^\s%>]+)\s+(?:"([^"]*)"|'([^']*)')/gi;
    var match;
    while ((match = declaration.exec(text))) {
      if (!Object.prototype.hasOwnProperty.call(declared, match[1])) {
        declared[match[1]] = match[2] !== undefined ? match[2] : match[3];
      }
    }
    var lengths = {};
    var expanding = {};
    function lengthOf(value) {
      var total = value.length;
      var reference = /&([^\s&;#]+);/g;
      var found;
      while ((found = reference.exec(value)) && total <= SECTION_LIMIT_CHARS) {
        total += entityLength(found[1]) - found[0].length;
      }
      return total;
    }
    function entityLength(name) {
      if (!Object.prototype.hasOwnProperty.call(declared, name)) return name.length + 2;
      if (Object.prototype.hasOwnProperty.call(lengths, name)) return lengths[name];
      // An entity that refers to itself is no document at all.
      if (expanding[name]) return SECTION_LIMIT_CHARS + 1;
      expanding[name] = true;
      lengths[name] = Math.min(SECTION_LIMIT_CHARS + 1, lengthOf(declared[name]));
      expanding[name] = false;
      return lengths[name];
    }
    return lengthOf(text);
  }

  function loadSection(section) {
    // The part the page reads and lays out now: the one to leave out should the page not get
    // past it.
    post("section", { href: section.href });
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

  // Whether the book's document at `path` (as the package writes it) can be read whole: one the
  // application did not measure, that does not unpack or that costs more to lay out than the
  // page can spend cannot.
  function readable(path) {
    var url;
    try { url = new URL(book.resolve(path), window.location.href); } catch (e) { return false; }
    var entry = entryAt(url.href);
    return !!entry && !entry.damaged && !entry.heavy;
  }

  // The book library waits for the contents before the book opens, and waits for ever on one it
  // cannot read. A contents document that cannot be read is left out: the contents come from the
  // package's other table of contents (NCX), or there are none.
  function guardContents(opened) {
    var loadNavigation = opened.loadNavigation;
    opened.loadNavigation = function (packaging) {
      var self = this;
      return readMeasured().then(function () {
        if (packaging.navPath && !readable(packaging.navPath)) {
          log("The contents document is left out", packaging.navPath);
          packaging.navPath = "";
        }
        if (!packaging.navPath && packaging.ncxPath && !readable(packaging.ncxPath)) {
          log("The contents file is left out", packaging.ncxPath);
          packaging.ncxPath = "";
        }
      }).then(function () {
        return loadNavigation.call(self, packaging);
      }).catch(function (error) {
        log("The book's contents could not be read", error);
        return loadNavigation.call(self, {});
      });
    };
  }

  reader.sections = {
    attach: function (opened) {
      book = opened;
      guardContents(opened);
    },
    NOT_A_BOOK: NOT_A_BOOK,
    readMeasured: readMeasured,
    requestText: requestText,
    entryOf: entryOf,
    entryAt: entryAt,
    drawsHeavyEntry: drawsHeavyEntry,
    parseSection: parseSection,
    beforeReading: null,
    installSectionLoading: installSectionLoading
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
