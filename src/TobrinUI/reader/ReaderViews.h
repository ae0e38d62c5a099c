#pragma once

#include "model/ReaderJump.h"
#include "model/ReaderSession.h"
#include "model/ReadingProgressUpdate.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;

namespace tobrin {

class PreferenceStore;
class ReaderChromeBar;
class ReaderToolbarFader;
class ReaderWebProfile;

// What a host (a reader window, the reader inside the catalogue window) hands a reader: where
// its positions, failures and handled jumps go.
struct ReaderHooks {
    std::function<void(const EpubProgressPayload &)> onEpubProgress;
    // The EPUB's last location (the first is 0), once its page has mapped its locations.
    std::function<void(qint64)> onEpubLocationTotal;
    std::function<void(const PdfProgressPayload &)> onPdfProgress;
    // The PDF's pages, once its document is open.
    std::function<void(qint64)> onPdfPageCount;
    std::function<void(const QString &)> onError;
    std::function<void()> onJumpHandled;
};

// A reader made for a session: its widget (without a parent; the host takes it), the actions
// for the host's View menu and how a later jump reaches it.
struct ReaderContent {
    QWidget *widget = nullptr;
    QList<QAction *> viewActions;
    std::function<void(const std::optional<ReaderJump> &)> setJump;
};

// Makes the reader of a session whose format a reader opens. `bar` is the host's chrome strip,
// which receives the reader's buttons. `windowChrome` is the reader window's fader, which the
// reader then uses; none (inside the catalogue window) lets the reader use a fader of its own.
using ReaderFactory =
    std::function<ReaderContent(const ReaderSession &session, std::optional<ReaderJump> jump, ReaderHooks hooks,
                                ReaderChromeBar *bar, ReaderToolbarFader *windowChrome)>;

// The EPUB and PDF readers. Typography and the PDF page layout live in `preferences`; the EPUB
// reader's pages run on the web profile `webProfile` gives (made when first needed; it must
// outlive every reader).
ReaderFactory standardReaders(std::shared_ptr<PreferenceStore> preferences,
                              std::function<ReaderWebProfile &()> webProfile);

} // namespace tobrin
