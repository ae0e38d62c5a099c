#include "WebEngineGlContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own accessors of the context every shared GL context shares with; the web engine uses
// the same two.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

namespace tobrin {

namespace {

QOpenGLContext *deferred = nullptr;

void releaseDeferred()
{
    if (qt_gl_global_share_context() == deferred)
        qt_gl_set_global_share_context(nullptr);
    delete deferred;
    deferred = nullptr;
}

} // namespace

void deferWebEngineGlContext()
{
    if (QCoreApplication::instance() || qt_gl_global_share_context())
        return;
    deferred = new QOpenGLContext;
    qt_gl_set_global_share_context(deferred);
    // What the web engine sets when it makes the context itself: GL widgets and the web views'
    // windows share with it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine(releaseDeferred);
}

void createWebEngineGlContext()
{
    if (!deferred || deferred->isValid() || qt_gl_global_share_context() != deferred)
        return;
    // Made before the application object, the context has no screen yet.
    deferred->setScreen(QGuiApplication::primaryScreen());
    deferred->setFormat(QSurfaceFormat::defaultFormat());
    // Without GL the web engine draws in software, as it would with no context at all.
    deferred->create();
}

} // namespace tobrin
