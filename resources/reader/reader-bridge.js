// The reader page's side of the web channel: messages to the application wait until the
// channel is connected and then go in the order they were posted, through the one object
// ("bridge") the application exposes.
(function (reader) {
  "use strict";

  var bridge = null;
  var queued = [];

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

  // What the page met and got past (a part it could not read), for the application's log; it
  // is never shown.
  function log(what, error) {
    var detail = error && error.message ? error.message : String(error || "");
    post("error", { message: String(what) + (detail ? ": " + detail : ""), logOnly: true });
  }

  reader.bridge = { post: post, log: log, connect: connectChannel };
  window.TobrinReader = reader;
})(window.TobrinReader || {});
