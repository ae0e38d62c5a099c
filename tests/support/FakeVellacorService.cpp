/*
 * Answers the service interface in tests from scripted data and records each call in m_calls.
 * Login and refresh share one path: record the call, take a reply from the operation's queue or
 * its standing fallback, then let answer() wait and deliver it. The other operations pack their
 * arguments into a Call with makeCall(), and handleAs() passes it through handle() to the
 * installed handler and unpacks the std::any it returns. Both paths yield to the event loop once
 * before they give a result or an error, so tests can script replies, install a handler and read
 * the recorded calls around that point.
 */
#include "support/FakeVellacorService.h"

#include "model/VellacorError.h"
#include "support/Sleep.h"

namespace tobrin::test {

namespace {

// Lets the event loop run once, so that no reply arrives before the caller's first suspension.
QCoro::Task<void> yieldOnce(CancellationToken cancel)
{
    auto wait = sleepFor(std::chrono::milliseconds(0), cancel);
    co_await std::move(wait);
}

} // namespace

// The coroutine takes the shared_ptr by value, so its frame keeps the Hold, and with it the source
// behind the token, alive for as long as the wait lasts, even if the test drops its own pointer.
QCoro::Task<void> FakeVellacorService::Hold::released(std::shared_ptr<Hold> hold, CancellationToken cancel)
{
    // This path does not look at cancel: with a null or already released hold the wait succeeds
    // even if the caller has cancelled.
    if (!hold || hold->isReleased())
        co_return;
    // One wait that either side ends: the release or the caller's cancellation.
    CancellationSource either = CancellationSource::linkedTo(cancel);
    // The hold uses a cancellation source as its release signal, and this forwards that signal to
    // either. The registration must stay in scope until the wait is over. The lambda captures a
    // copy of either, so this relies on copies of a source sharing one state.
    const CancellationRegistration onRelease = hold->token().onCancel([either] { either.cancel(); });
    try {
        // The 24 hours only bound the wait. If neither side fires by then, the sleep ends normally
        // and the held reply goes on as if it had been released.
        auto wait = sleepFor(std::chrono::hours(24), either.token());
        co_await std::move(wait);
    } catch (const CancellationError &) {
        // The release ends the wait this way too; only the caller's own cancellation counts.
    }
    // Tells the two causes apart after the catch. A release alone leaves cancel untouched, so the
    // coroutine returns normally; if the caller cancelled, this throws, even when the hold was
    // released as well.
    cancel.throwIfCancelled();
}

// Supplies the readable name for the missing-handler error and for PrintTo(). A new enumerator
// needs a case here, or its name comes out empty in both places.
QString FakeVellacorService::operationName(Operation operation)
{
    // There is no default label, so a compiler that checks switches over enums can point out an
    // enumerator without a case.
    switch (operation) {
    case Operation::login:
        return QStringLiteral("login");
    case Operation::refresh:
        return QStringLiteral("refresh");
    case Operation::books:
        return QStringLiteral("books");
    case Operation::bookDetail:
        return QStringLiteral("bookDetail");
    case Operation::filterOptions:
        return QStringLiteral("filterOptions");
    case Operation::libraries:
        return QStringLiteral("libraries");
    case Operation::authors:
        return QStringLiteral("authors");
    case Operation::series:
        return QStringLiteral("series");
    case Operation::seriesBooks:
        return QStringLiteral("seriesBooks");
    case Operation::shelves:
        return QStringLiteral("shelves");
    case Operation::magicShelves:
        return QStringLiteral("magicShelves");
    case Operation::magicShelfBooks:
        return QStringLiteral("magicShelfBooks");
    case Operation::thumbnail:
        return QStringLiteral("thumbnail");
    case Operation::koreaderProfile:
        return QStringLiteral("koreaderProfile");
    case Operation::upsertKoreaderProfile:
        return QStringLiteral("upsertKoreaderProfile");
    case Operation::enableKoreaderSync:
        return QStringLiteral("enableKoreaderSync");
    case Operation::enableKoreaderWebReaderSync:
        return QStringLiteral("enableKoreaderWebReaderSync");
    case Operation::bookContent:
        return QStringLiteral("bookContent");
    case Operation::updateProgress:
        return QStringLiteral("updateProgress");
    }
    // Reached only when the value matches none of the cases above.
    return QString();
}

FakeVellacorService::TokenReply FakeVellacorService::TokenReply::success(VellacorTokens tokens)
{
    // Error, delay and hold keep their defaults, so the reply arrives after the single event loop
    // turn that answer() takes.
    TokenReply reply;
    reply.tokens = std::move(tokens);
    return reply;
}

// Changes a copy and leaves the original as it was, so one base reply can be reused and calls can
// be chained. In success(tokens).after(50ms).heldBy(hold) both waits apply, and answer() runs the
// delay before the hold whichever was set first.
FakeVellacorService::TokenReply FakeVellacorService::TokenReply::after(std::chrono::milliseconds wait) const
{
    TokenReply reply = *this;
    reply.delay = wait;
    return reply;
}

FakeVellacorService::TokenReply FakeVellacorService::TokenReply::heldBy(std::shared_ptr<Hold> by) const
{
    // As in after(), only the copy is changed. Several replies may share one Hold, and a single
    // release() then lets all of them go.
    TokenReply reply = *this;
    reply.hold = std::move(by);
    return reply;
}

// Returns copies in order of arrival, so the result stays valid after clearCalls(). It is empty
// when the operation was never called.
QList<FakeVellacorService::Call> FakeVellacorService::calls(Operation operation) const
{
    QList<Call> found;
    for (const Call &call : m_calls) {
        if (call.operation == operation)
            found.append(call);
    }
    return found;
}

// Adds one entry per matching call, without merging repeats, so a test can see at which call the
// token changed. Login and refresh leave the field unset and so give empty strings.
QStringList FakeVellacorService::bearerTokens(Operation operation) const
{
    QStringList tokens;
    for (const Call &call : m_calls) {
        if (call.operation == operation)
            tokens.append(call.bearerToken);
    }
    return tokens;
}

// Scripted replies go first and are used up; the fallback is copied and stays in place. With two
// queued replies and a fallback, calls one and two take the queued ones and each later call gets
// the fallback. The result is empty when there is neither, and the caller turns that into a
// failure.
std::optional<FakeVellacorService::TokenReply> FakeVellacorService::nextReply(std::deque<TokenReply> &queue,
                                                                              const std::optional<TokenReply> &every)
{
    if (!queue.empty()) {
        // The reply has to be moved out before pop_front(), which destroys the element.
        TokenReply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
    return every;
}

// Plays one reply in a fixed order: one event loop turn, the delay, the hold, then the error or
// the tokens. Failures therefore wait just as successes do, and cancelling during any of the waits
// ends the call before the reply is delivered.
QCoro::Task<VellacorTokens> FakeVellacorService::answer(TokenReply reply, CancellationToken cancel)
{
    auto first = yieldOnce(cancel);
    co_await std::move(first);
    // A zero or negative delay adds no second sleep.
    if (reply.delay.count() > 0) {
        auto wait = sleepFor(reply.delay, cancel);
        co_await std::move(wait);
    }
    if (reply.hold) {
        auto wait = Hold::released(reply.hold, cancel);
        co_await std::move(wait);
    }
    // The error is checked first, so a reply that carries both an error and tokens fails.
    if (reply.error)
        std::rethrow_exception(reply.error);
    // Catches a reply that was built by hand and never filled in, since reading the empty optional
    // below would be undefined.
    if (!reply.tokens)
        throw VellacorError::invalidResponse(QStringLiteral("The fake reply has neither tokens nor an error."));
    co_return *reply.tokens;
}

// A QCoro::Task starts running when it is called, so the call is recorded and its reply taken
// before login() first suspends. Overlapping calls therefore get their replies in the order they
// were made, even if the first reply is delayed and the second finishes earlier.
QCoro::Task<VellacorTokens> FakeVellacorService::login(QUrl origin, QString username, QString password,
                                                       CancellationToken cancel)
{
    Call call;
    call.operation = Operation::login;
    call.origin = origin;
    call.username = username;
    call.password = password;
    call.cancel = cancel;
    // Recording comes before the reply is chosen, so calls that later fail or are cancelled are
    // counted too.
    m_calls.append(call);
    std::optional<TokenReply> reply = nextReply(m_logins, m_everyLogin);
    // The missing script becomes a failure reply instead of a throw at this point, so this error
    // also passes through answer() and reaches the caller from the event loop.
    if (!reply)
        reply = TokenReply::failure(VellacorError::invalidResponse(QStringLiteral("No scripted login reply.")));
    auto answered = answer(std::move(*reply), std::move(cancel));
    co_return co_await std::move(answered);
}

// Follows the same steps as login() but with its own queue and fallback, so a scripted login reply
// is never spent on a refresh.
QCoro::Task<VellacorTokens> FakeVellacorService::refresh(QUrl origin, QString refreshToken, CancellationToken cancel)
{
    Call call;
    call.operation = Operation::refresh;
    call.origin = origin;
    call.refreshToken = refreshToken;
    call.cancel = cancel;
    m_calls.append(call);
    std::optional<TokenReply> reply = nextReply(m_refreshes, m_everyRefresh);
    if (!reply)
        reply = TokenReply::failure(VellacorError::invalidResponse(QStringLiteral("No scripted refresh reply.")));
    auto answered = answer(std::move(*reply), std::move(cancel));
    co_return co_await std::move(answered);
}

// Common path of every operation except login and refresh. Errors thrown by the handler pass
// through unchanged to the awaiting caller.
QCoro::Task<std::any> FakeVellacorService::handle(Call call)
{
    // Stores a copy, because the call itself is moved into the handler further down.
    m_calls.append(call);
    const CancellationToken cancel = call.cancel;
    auto first = yieldOnce(cancel);
    co_await std::move(first);
    // The handler is looked up after the yield, so one installed right after the call was made,
    // before the event loop runs again, still answers it.
    if (!m_handler)
        throw VellacorError::invalidResponse(QStringLiteral("No handler for ") + operationName(call.operation));
    // The handler's coroutine may still be suspended when setHandler() replaces m_handler. A
    // coroutine lambda reads its captures from the closure object, which would be destroyed by
    // then; this is why handlers must take what they need as arguments.
    auto handled = m_handler(std::move(call));
    co_return co_await std::move(handled);
}

// Turns the handler's std::any into the operation's result type. The cast needs the exact type and
// converts nothing: for thumbnail() the handler must return a std::optional<QByteArray>, and a
// bare QByteArray ends the call with std::bad_any_cast. For void operations the value is ignored,
// but the handler is still awaited, so its errors count.
template<typename T>
QCoro::Task<T> FakeVellacorService::handleAs(Call call)
{
    auto handled = handle(std::move(call));
    std::any value = co_await std::move(handled);
    if constexpr (!std::is_void_v<T>)
        co_return std::any_cast<T>(std::move(value));
}

namespace {
// Only builds the Call; handle() records it. The username, password and refreshToken fields stay
// empty here, because operations on this path pass their specific values in arguments.
FakeVellacorService::Call makeCall(FakeVellacorService::Operation operation, QUrl origin, QString bearerToken,
                                   CancellationToken cancel, std::map<QString, std::any> arguments = {})
{
    FakeVellacorService::Call call;
    call.operation = operation;
    call.origin = std::move(origin);
    call.bearerToken = std::move(bearerToken);
    call.cancel = std::move(cancel);
    call.arguments = std::move(arguments);
    return call;
}
} // namespace

QCoro::Task<PagedResult<BookSummary>> FakeVellacorService::books(QUrl origin, QString bearerToken, BookQuery query,
                                                                 int page, CancellationToken cancel)
{
    // This is a plain function that returns the task of handleAs(), not a coroutine of its own.
    // The arguments are stored under their declared types, so a handler reads them with
    // argument<BookQuery>("query") and argument<int>("page"); another type throws
    // std::bad_any_cast.
    return handleAs<PagedResult<BookSummary>>(
        makeCall(Operation::books, std::move(origin), std::move(bearerToken), std::move(cancel),
                 {{QStringLiteral("query"), std::move(query)}, {QStringLiteral("page"), page}}));
}

QCoro::Task<BookDetail> FakeVellacorService::bookDetail(QUrl origin, QString bearerToken, qint64 bookID,
                                                        CancellationToken cancel)
{
    // The ID is stored as qint64, so argument<int>("bookID") would throw.
    return handleAs<BookDetail>(makeCall(Operation::bookDetail, std::move(origin), std::move(bearerToken),
                                         std::move(cancel), {{QStringLiteral("bookID"), bookID}}));
}

QCoro::Task<FilterOptions> FakeVellacorService::filterOptions(QUrl origin, QString bearerToken, CatalogScope scope,
                                                              CancellationToken cancel)
{
    return handleAs<FilterOptions>(makeCall(Operation::filterOptions, std::move(origin), std::move(bearerToken),
                                            std::move(cancel), {{QStringLiteral("scope"), std::move(scope)}}));
}

QCoro::Task<std::vector<LibrarySummary>> FakeVellacorService::libraries(QUrl origin, QString bearerToken,
                                                                        CancellationToken cancel)
{
    // No arguments are stored, so asking this call for one by name throws std::out_of_range.
    return handleAs<std::vector<LibrarySummary>>(
        makeCall(Operation::libraries, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

QCoro::Task<PagedResult<AuthorSummary>> FakeVellacorService::authors(QUrl origin, QString bearerToken, int page,
                                                                     int size, std::optional<QString> search,
                                                                     CancellationToken cancel)
{
    // The search key is present even when no search was given. It holds a std::optional<QString>,
    // which is also the type to ask for; argument<QString>("search") throws in either case.
    return handleAs<PagedResult<AuthorSummary>>(makeCall(Operation::authors, std::move(origin), std::move(bearerToken),
                                                         std::move(cancel),
                                                         {{QStringLiteral("page"), page},
                                                          {QStringLiteral("size"), size},
                                                          {QStringLiteral("search"), std::move(search)}}));
}

QCoro::Task<PagedResult<SeriesSummary>> FakeVellacorService::series(QUrl origin, QString bearerToken, int page,
                                                                    int size, std::optional<QString> search,
                                                                    CancellationToken cancel)
{
    // Carries the same argument names as authors(), so a handler has to look at call.operation to
    // know which page type to return.
    return handleAs<PagedResult<SeriesSummary>>(makeCall(Operation::series, std::move(origin), std::move(bearerToken),
                                                         std::move(cancel),
                                                         {{QStringLiteral("page"), page},
                                                          {QStringLiteral("size"), size},
                                                          {QStringLiteral("search"), std::move(search)}}));
}

QCoro::Task<PagedResult<BookSummary>> FakeVellacorService::seriesBooks(QUrl origin, QString bearerToken,
                                                                       QString seriesName, int page, int size,
                                                                       CancellationToken cancel)
{
    return handleAs<PagedResult<BookSummary>>(makeCall(Operation::seriesBooks, std::move(origin),
                                                       std::move(bearerToken), std::move(cancel),
                                                       {{QStringLiteral("seriesName"), std::move(seriesName)},
                                                        {QStringLiteral("page"), page},
                                                        {QStringLiteral("size"), size}}));
}

QCoro::Task<std::vector<ShelfSummary>> FakeVellacorService::shelves(QUrl origin, QString bearerToken,
                                                                    CancellationToken cancel)
{
    return handleAs<std::vector<ShelfSummary>>(
        makeCall(Operation::shelves, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

QCoro::Task<std::vector<MagicShelfSummary>> FakeVellacorService::magicShelves(QUrl origin, QString bearerToken,
                                                                              CancellationToken cancel)
{
    return handleAs<std::vector<MagicShelfSummary>>(
        makeCall(Operation::magicShelves, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

QCoro::Task<PagedResult<BookSummary>> FakeVellacorService::magicShelfBooks(QUrl origin, QString bearerToken,
                                                                           qint64 shelfID, int page, int size,
                                                                           CancellationToken cancel)
{
    // The shelf ID is a qint64 while page and size are int, and each must be read back as such.
    return handleAs<PagedResult<BookSummary>>(makeCall(
        Operation::magicShelfBooks, std::move(origin), std::move(bearerToken), std::move(cancel),
        {{QStringLiteral("shelfID"), shelfID}, {QStringLiteral("page"), page}, {QStringLiteral("size"), size}}));
}

QCoro::Task<std::optional<QByteArray>> FakeVellacorService::thumbnail(QUrl origin, QString bearerToken, qint64 bookID,
                                                                      CancellationToken cancel)
{
    // To answer without an image the handler must wrap an empty std::optional<QByteArray>. A bare
    // std::nullopt has a type of its own and fails the cast.
    return handleAs<std::optional<QByteArray>>(makeCall(Operation::thumbnail, std::move(origin), std::move(bearerToken),
                                                        std::move(cancel), {{QStringLiteral("bookID"), bookID}}));
}

QCoro::Task<KOReaderProfile> FakeVellacorService::koreaderProfile(QUrl origin, QString bearerToken,
                                                                  CancellationToken cancel)
{
    return handleAs<KOReaderProfile>(
        makeCall(Operation::koreaderProfile, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

QCoro::Task<KOReaderProfile> FakeVellacorService::upsertKoreaderProfile(QUrl origin, QString bearerToken,
                                                                        QString username, QString password,
                                                                        CancellationToken cancel)
{
    // These credentials go into arguments, unlike those of login(), which fill the username and
    // password fields of the Call.
    return handleAs<KOReaderProfile>(makeCall(
        Operation::upsertKoreaderProfile, std::move(origin), std::move(bearerToken), std::move(cancel),
        {{QStringLiteral("username"), std::move(username)}, {QStringLiteral("password"), std::move(password)}}));
}

QCoro::Task<void> FakeVellacorService::enableKoreaderSync(QUrl origin, QString bearerToken, CancellationToken cancel)
{
    // The handler still has to return a std::any, which may be empty.
    return handleAs<void>(
        makeCall(Operation::enableKoreaderSync, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

QCoro::Task<void> FakeVellacorService::enableKoreaderWebReaderSync(QUrl origin, QString bearerToken,
                                                                   CancellationToken cancel)
{
    return handleAs<void>(
        makeCall(Operation::enableKoreaderWebReaderSync, std::move(origin), std::move(bearerToken), std::move(cancel)));
}

// The three overloads are recorded as the same operation, so count(Operation::bookContent) adds
// them up. A handler tells them apart by the keys in arguments: this one has only "bookID", the
// next adds "progress", and the last adds "file" as well.
QCoro::Task<DownloadedBookFile> FakeVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                 CancellationToken cancel)
{
    return handleAs<DownloadedBookFile>(makeCall(Operation::bookContent, std::move(origin), std::move(bearerToken),
                                                 std::move(cancel), {{QStringLiteral("bookID"), bookID}}));
}

QCoro::Task<DownloadedBookFile> FakeVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                 DownloadProgress progress, CancellationToken cancel)
{
    // The progress object is only stored in the call; reporting through it is left to the handler.
    return handleAs<DownloadedBookFile>(
        makeCall(Operation::bookContent, std::move(origin), std::move(bearerToken), std::move(cancel),
                 {{QStringLiteral("bookID"), bookID}, {QStringLiteral("progress"), std::move(progress)}}));
}

QCoro::Task<DownloadedBookFile> FakeVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                 BookFile file, DownloadProgress progress,
                                                                 CancellationToken cancel)
{
    return handleAs<DownloadedBookFile>(makeCall(Operation::bookContent, std::move(origin), std::move(bearerToken),
                                                 std::move(cancel),
                                                 {{QStringLiteral("bookID"), bookID},
                                                  {QStringLiteral("file"), std::move(file)},
                                                  {QStringLiteral("progress"), std::move(progress)}}));
}

QCoro::Task<void> FakeVellacorService::updateProgress(QUrl origin, QString bearerToken, ReadingProgressUpdate update,
                                                      CancellationToken cancel)
{
    return handleAs<void>(makeCall(Operation::updateProgress, std::move(origin), std::move(bearerToken),
                                   std::move(cancel), {{QStringLiteral("update"), std::move(update)}}));
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// that encloses FakeVellacorService.
void PrintTo(const FakeVellacorService::Call &call, std::ostream *out)
{
    *out << FakeVellacorService::operationName(call.operation).toStdString() << " at "
         << call.origin.toString().toStdString();
}

} // namespace tobrin::test
