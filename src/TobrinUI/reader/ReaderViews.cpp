/*
 * Builds the reader that fits a session's format and wires it to its host. The returned factory
 * translates the host's hooks into the callbacks of the chosen view, joins the view to the chrome
 * strip, and hands back the widget, its menu actions and a way to send later jumps. When no branch
 * fits, the content comes back without a widget, which the host has to check.
 */
#include "reader/ReaderViews.h"

#include "reader/ReaderChromeBar.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"

#include <utility>

namespace tobrin {

ReaderFactory standardReaders(std::shared_ptr<PreferenceStore> preferences,
                              std::function<ReaderWebProfile &()> webProfile)
{
    return [preferences = std::move(preferences), webProfile = std::move(webProfile)](
               const ReaderSession &session, std::optional<ReaderJump> jump, ReaderHooks hooks, ReaderChromeBar *bar,
               ReaderToolbarFader *windowChrome) -> ReaderContent {
        ReaderContent content;
        // Without a web profile source an EPUB matches neither branch and gets no widget.
        if (session.format == ReaderFormat::epub && webProfile) {
            EpubReaderView::Callbacks callbacks;
            callbacks.onProgress = hooks.onEpubProgress;
            callbacks.onLocationTotal = hooks.onEpubLocationTotal;
            callbacks.onError = hooks.onError;
            callbacks.onJumpHandled = hooks.onJumpHandled;
            // The web profile is asked for only here, so a host that opens nothing but PDFs never
            // causes one to be made.
            auto *view = new EpubReaderView(session, webProfile(), preferences, std::move(jump), std::move(callbacks));
            view->attachToolbar(bar);
            content.widget = view;
            content.viewActions = view->menuActions();
            // The host may keep this function longer than the view lives; the guarded pointer
            // turns a late jump into a no-op.
            content.setJump = [view = QPointer<EpubReaderView>(view)](const std::optional<ReaderJump> &next) {
                if (view)
                    view->setJump(next);
            };
        } else if (session.format == ReaderFormat::pdf) {
            PdfReaderView::Callbacks callbacks;
            // Calling an empty std::function throws, so a host that left this hook unset is
            // checked for on each report.
            callbacks.onProgress = [onProgress = hooks.onPdfProgress](const PdfProgressPayload &payload) {
                if (onProgress)
                    onProgress(payload);
            };
            callbacks.onJumpHandled = hooks.onJumpHandled;
            // The view shows a file that is no PDF itself.
            auto *view = new PdfReaderView(session, std::move(jump), std::move(callbacks), preferences);
            // The window's fader is already the one its bar follows, so only the view needs to be
            // told. Without one, the bar is pointed at the fader the view owns.
            if (windowChrome)
                view->setWindowChrome(windowChrome);
            else if (bar)
                bar->setFader(view->ownFader());
            if (bar)
                view->attachToolbar(bar->trailingToolbar());
            if (std::function<void(qint64)> onPages = hooks.onPdfPageCount) {
                // The view is the connection's context, so the hook is no longer called once the
                // view is gone.
                QObject::connect(view->model(), &PdfReaderModel::pageCountChanged, view, [onPages](int count) {
                    if (count >= 1)
                        onPages(count);
                });
                // A count the model had before the connection was made would not be signalled
                // again, so it is read once here. As in the handler, 0 pages is not reported.
                if (view->model()->pageCount() >= 1)
                    onPages(view->model()->pageCount());
            }
            content.widget = view;
            content.viewActions = view->viewMenuActions();
            content.setJump = [view = QPointer<PdfReaderView>(view)](const std::optional<ReaderJump> &next) {
                if (view)
                    view->setJump(next);
            };
        }
        return content;
    };
}

} // namespace tobrin
