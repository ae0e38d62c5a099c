// A chapter that links many style sheets of the book gets them from the application in a few
// requests instead of one each. The engine spends milliseconds on every request of its own
// (five thousand sheets took it most of a minute), whereas a sheet written into the chapter as
// a data address costs it next to nothing. Each such sheet keeps its place, its media and what
// it means: it is decoded as the engine decodes a linked sheet, and the addresses inside it are
// made absolute against the sheet's own address, so that its pictures, fonts and imported sheets
// are still asked of the application by the addresses they had. A sheet that cannot be read is
// left out, as the engine leaves it out; when the application cannot answer, the links stay and
// the engine reads them itself.
(function (reader) {
  "use strict";

  var XHTML_NS = "http://www.w3.org/1999/xhtml";
  // Up to this many, the engine reads a chapter's sheets itself.
  var FEW_SHEETS = 8;
  // As the application serves them: each sheet at most, all of one request at most, and how
  // many one request names.
  var SHEET_BYTES = 1024 * 1024;
  var REQUEST_BYTES = 8 * 1024 * 1024;
  var REQUEST_SHEETS = 1000;

  function isStyleSheetLink(element) {
    if (element.namespaceURI !== XHTML_NS || !element.getAttribute("href")) return false;
    var rel = (element.getAttribute("rel") || "").toLowerCase().split(/[\t\n\f\r ]+/);
    var type = (element.getAttribute("type") || "text/css").trim().toLowerCase();
    return rel.indexOf("stylesheet") >= 0 && type === "text/css";
  }

  // The links of `doc` to sheets of the book the application measured, with their addresses as
  // the chapter at `baseUrl` resolves them, each sheet linked once.
  function bookSheetLinks(doc, baseUrl) {
    var found = [];
    var links = doc.getElementsByTagName("link");
    for (var i = 0; i < links.length; ++i) {
      if (!isStyleSheetLink(links[i])) continue;
      var url;
      try { url = new URL(links[i].getAttribute("href"), baseUrl); } catch (e) { continue; }
      url.hash = "";
      var entry = reader.sections.entryAt(url.href);
      if (!entry) continue;
      found.push({ link: links[i], url: url.href, name: entry.name, size: entry.size });
    }
    return withoutRepeatedLinks(found);
  }

  // The links with those that repeat a later one left out of their document. Links to one sheet
  // of the book (by any address: the application serves an entry whatever the query string)
  // with the same media and title mean no more than the last of them, as a later copy of a rule
  // takes the place of an earlier one; yet the engine reads and holds every copy (one sheet of
  // a megabyte linked five thousand times took it the whole minute an opening may take).
  function withoutRepeatedLinks(found) {
    var last = {};
    function key(sheet) {
      return [sheet.name, sheet.link.getAttribute("media") || "", sheet.link.getAttribute("title") || "",
              (sheet.link.getAttribute("rel") || "").toLowerCase()].join("\n");
    }
    found.forEach(function (sheet, index) { last[key(sheet)] = index; });
    return found.filter(function (sheet, index) {
      if (last[key(sheet)] === index) return true;
      sheet.link.parentNode.removeChild(sheet.link);
      return false;
    });
  }

  // The bytes the application answers for `names`, by name: a Uint8Array, or null for a sheet
  // that cannot be read. Rejected when the application does not answer.
  function requestSheets(names) {
    var query = names.map(function (name) { return "name=" + encodeURIComponent(name); }).join("&");
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      request.open("GET", "sheets?" + query);
      request.responseType = "arraybuffer";
      request.onload = function () {
        if ((request.status === 200 || request.status === 0) && request.response) resolve(request.response);
        else reject(new Error("status " + request.status));
      };
      request.onerror = function () { reject(new Error("the style sheets could not be read")); };
      request.send();
    }).then(function (buffer) {
      var bytes = new Uint8Array(buffer);
      var sheets = {};
      var at = 0;
      names.forEach(function (name) {
        var end = bytes.indexOf(10, at);
        if (end < 0) throw new Error("the style sheets were cut short");
        var head = String.fromCharCode.apply(null, bytes.subarray(at, end));
        at = end + 1;
        if (head === "-") {
          sheets[name] = null;
          return;
        }
        var length = parseInt(head, 10);
        if (!(length >= 0) || at + length > bytes.length) throw new Error("the style sheets were cut short");
        sheets[name] = bytes.subarray(at, at + length);
        at += length;
      });
      return sheets;
    });
  }

  // A sheet's text as the engine decodes a linked sheet served without a character set: by
  // its byte order mark, else by its @charset rule, else as UTF-8 (the chapter's own).
  function decodeSheet(bytes) {
    var label = "utf-8";
    if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) label = "utf-16be";
    else if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) label = "utf-16le";
    else if (!(bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf)) {
      var start = String.fromCharCode.apply(null, bytes.subarray(0, 1024));
      var rule = /^@charset "([^"]*)";/.exec(start);
      if (rule) label = /^utf-16(be|le)?$/i.test(rule[1].trim()) ? "utf-8" : rule[1];
    }
    try {
      return new TextDecoder(label).decode(bytes);
    } catch (e) {
      return new TextDecoder("utf-8").decode(bytes);
    }
  }

  var ESCAPE = /\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?|(\r\n|[\n\r\f])|([\s\S]))/g;

  // The value of a CSS string or unquoted address with its escapes undone.
  function unescapeCss(text) {
    return text.replace(ESCAPE, function (match, hex, newline, other) {
      if (hex) {
        var code = parseInt(hex, 16);
        var valid = code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        return valid ? String.fromCodePoint(code) : "\ufffd";
      }
      return newline ? "" : other;
    });
  }

  // `value` made absolute against the sheet's address as a CSS string, or null where it stays
  // as written: empty, a fragment of the document, already absolute, or no address at all.
  function absoluteString(value, sheetUrl) {
    var trimmed = value.trim();
    if (!trimmed || trimmed.charAt(0) === "#" || /^[a-z][a-z0-9+.\-]*:/i.test(trimmed)) return null;
    try {
      var href = new URL(trimmed, sheetUrl).href;
      return "\"" + href.replace(/["\\\n\r\f]/g, function (c) { return "\\" + c.charCodeAt(0).toString(16) + " "; }) + "\"";
    } catch (e) {
      return null;
    }
  }

  function isNameCharacter(c) {
    return /[A-Za-z0-9_\-]/.test(c) || c.charCodeAt(0) >= 0x80;
  }

  // The end of the string that starts at `start` (past its closing quote or at the line that
  // ends it unclosed).
  function stringEnd(text, start) {
    var quote = text.charAt(start);
    var at = start + 1;
    while (at < text.length) {
      var c = text.charAt(at);
      if (c === "\\") at += 2;
      else if (c === quote) return at + 1;
      else if (c === "\n" || c === "\r" || c === "\f") return at;
      else ++at;
    }
    return text.length;
  }

  function whitespaceEnd(text, at) {
    while (at < text.length && /[ \t\n\r\f]/.test(text.charAt(at))) ++at;
    return at;
  }

  // The sheet's text with every address in it (url() and the string of an @import) absolute
  // against `sheetUrl`, as the engine resolves them in a linked sheet. Comments and other
  // strings are copied as they are.
  function absoluteAddresses(text, sheetUrl) {
    var out = "";
    var copied = 0;
    var at = 0;
    function replace(from, to, replacement) {
      if (replacement === null) return;
      out += text.substring(copied, from) + replacement;
      copied = to;
    }
    while (at < text.length) {
      var c = text.charAt(at);
      if (c === "/" && text.charAt(at + 1) === "*") {
        var close = text.indexOf("*/", at + 2);
        at = close < 0 ? text.length : close + 2;
      } else if (c === "\"" || c === "'") {
        at = stringEnd(text, at);
      } else if (c === "\\") {
        at += 2;
      } else if ((c === "u" || c === "U") && /^url\(/i.test(text.substr(at, 4)) &&
                 !(at > 0 && (isNameCharacter(text.charAt(at - 1)) || text.charAt(at - 1) === "\\"))) {
        var open = whitespaceEnd(text, at + 4);
        var quote = text.charAt(open);
        if (quote === "\"" || quote === "'") {
          var end = stringEnd(text, open);
          var after = whitespaceEnd(text, end);
          if (text.charAt(end - 1) === quote && end - 1 > open && text.charAt(after) === ")") {
            var quoted = absoluteString(unescapeCss(text.substring(open + 1, end - 1)), sheetUrl);
            replace(at, after + 1, quoted === null ? null : "url(" + quoted + ")");
            at = after + 1;
          } else {
            at = end;
          }
        } else {
          var last = open;
          while (last < text.length && text.charAt(last) !== ")" && !/["'(\s]/.test(text.charAt(last))) {
            last += text.charAt(last) === "\\" ? 2 : 1;
          }
          var rest = whitespaceEnd(text, last);
          if (text.charAt(rest) === ")") {
            var value = absoluteString(unescapeCss(text.substring(open, last)), sheetUrl);
            replace(at, rest + 1, value === null ? null : "url(" + value + ")");
          }
          at = rest + 1;
        }
      } else if (c === "@" && /^@namespace/i.test(text.substr(at, 10)) && !isNameCharacter(text.charAt(at + 10) || " ")) {
        // A namespace is a name, never an address to resolve.
        var semicolon = text.indexOf(";", at);
        at = semicolon < 0 ? text.length : semicolon + 1;
      } else if (c === "@" && /^@import/i.test(text.substr(at, 7)) && !isNameCharacter(text.charAt(at + 7) || " ")) {
        var string = whitespaceEnd(text, at + 7);
        var mark = text.charAt(string);
        if (mark === "\"" || mark === "'") {
          var stop = stringEnd(text, string);
          if (text.charAt(stop - 1) === mark && stop - 1 > string) {
            replace(string, stop, absoluteString(unescapeCss(text.substring(string + 1, stop - 1)), sheetUrl));
          }
          at = stop;
        } else {
          at = string;
        }
      } else {
        ++at;
      }
    }
    return out + text.substring(copied);
  }

  function dataAddress(text) {
    var bytes = new TextEncoder().encode(text);
    var binary = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return "data:text/css;charset=utf-8;base64," + window.btoa(binary);
  }

  // The bytes of the `found` sheets (each asked for once), by name as requestSheets gives them;
  // a name whose request failed is left out.
  function requestAll(found) {
    var batches = [];
    var batch = null;
    var asked = {};
    found.forEach(function (sheet) {
      if (Object.prototype.hasOwnProperty.call(asked, sheet.name)) return;
      asked[sheet.name] = true;
      if (!batch || batch.names.length >= REQUEST_SHEETS || batch.bytes + sheet.size > REQUEST_BYTES) {
        batch = { names: [], bytes: 0 };
        batches.push(batch);
      }
      batch.names.push(sheet.name);
      batch.bytes += sheet.size;
    });
    return Promise.all(batches.map(function (each) {
      return requestSheets(each.names).catch(function (error) {
        reader.bridge.log("The chapter's style sheets are read one by one", error);
        return {};
      });
    })).then(function (answers) {
      return Object.assign.apply(null, [{}].concat(answers));
    });
  }

  // The texts of the book's sheets at `urls` (as the chapter resolves them), when there are
  // many: by address, the text, or null for a sheet that cannot be read. An address left out
  // is the caller's to read.
  function readSheets(urls) {
    var found = [];
    urls.forEach(function (url) {
      var entry = reader.sections.entryAt(url);
      if (entry && entry.size <= SHEET_BYTES) found.push({ url: url, name: entry.name, size: entry.size });
    });
    if (found.length <= FEW_SHEETS) return Promise.resolve({});
    return requestAll(found).then(function (sheets) {
      var texts = {};
      found.forEach(function (sheet) {
        if (!Object.prototype.hasOwnProperty.call(sheets, sheet.name)) return;
        texts[sheet.url] = sheets[sheet.name] === null ? null : decodeSheet(sheets[sheet.name]);
      });
      return texts;
    });
  }

  // Writes the chapter's own sheets into `doc` when it links many; settles once it has (or has
  // left the links as they were).
  function inlineSheets(doc, baseUrl) {
    var found = bookSheetLinks(doc, baseUrl).filter(function (sheet) { return sheet.size <= SHEET_BYTES; });
    if (found.length <= FEW_SHEETS) return Promise.resolve();
    return requestAll(found).then(function (sheets) {
      var written = {};
      found.forEach(function (sheet) {
        if (!Object.prototype.hasOwnProperty.call(sheets, sheet.name)) return; // the engine reads it
        if (sheets[sheet.name] === null) {
          sheet.link.parentNode.removeChild(sheet.link);
          return;
        }
        // One copy of each sheet, whatever address or media it is linked by.
        if (!Object.prototype.hasOwnProperty.call(written, sheet.name)) {
          written[sheet.name] = dataAddress(absoluteAddresses(decodeSheet(sheets[sheet.name]), sheet.url));
        }
        sheet.link.setAttribute("href", written[sheet.name]);
      });
    });
  }

  reader.sheets = {
    inlineSheets: inlineSheets,
    readSheets: readSheets,
    absoluteAddresses: absoluteAddresses,
    decodeSheet: decodeSheet
  };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
