#pragma once

namespace tobrin {

// The GL context the web engine shares its pages' textures through, made only when the first
// book needs it. Linking the web engine would otherwise have the application object make one at
// start-up: on a machine without a GPU that loads the software rasteriser and starts its
// threads before the catalogue's first window, which draws without GL.
//
// deferWebEngineGlContext() goes before the QApplication is made: it puts a context that is not
// yet created in the place of the shared one, which the web engine and Qt then leave alone.
// createWebEngineGlContext() creates it, before the first web engine object (a profile) is made;
// it does nothing when nothing was deferred or the context exists already.
void deferWebEngineGlContext();
void createWebEngineGlContext();

} // namespace tobrin
