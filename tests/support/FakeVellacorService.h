#pragma once

#include "server/VellacorServing.h"
#include "support/Cancellation.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <any>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

namespace tobrin::test {

// A scriptable stand-in for the library server. Sign-in and token refresh answer scripted
// replies, one per call in order (with an optional delay, or held until the test lets them
// go); every other operation goes to one generic handler that a test installs. Every call is
// recorded as it arrives, with the bearer token it carried. Nothing is ever sent anywhere.
//
// Every reply comes from the event loop, never before the caller's first suspension, and a
// cancelled call ends with CancellationError as the real service's would.
class FakeVellacorService final : public VellacorServing {
public:
    enum class Operation {
        login,
        refresh,
        books,
        bookDetail,
        filterOptions,
        libraries,
        authors,
        series,
        seriesBooks,
        shelves,
        magicShelves,
        magicShelfBooks,
        thumbnail,
        koreaderProfile,
        upsertKoreaderProfile,
        enableKoreaderSync,
        enableKoreaderWebReaderSync,
        bookContent,
        updateProgress,
    };
    static QString operationName(Operation operation);

    // Keeps a held reply waiting until release() is called (before or after the call came).
    class Hold {
    public:
        void release() { m_source.cancel(); }
        bool isReleased() const { return m_source.isCancelled(); }
        CancellationToken token() const { return m_source.token(); }

        // Waits until `hold` is released (at once when it already is, or when it is null).
        // Ends with CancellationError when `cancel` fires first.
        static QCoro::Task<void> released(std::shared_ptr<Hold> hold, CancellationToken cancel = {});

    private:
        CancellationSource m_source;
    };

    // One scripted answer of login or refresh.
    struct TokenReply {
        std::optional<VellacorTokens> tokens;
        std::exception_ptr error;
        std::chrono::milliseconds delay{0};
        std::shared_ptr<Hold> hold;

        static TokenReply success(VellacorTokens tokens);
        template<typename Error>
        static TokenReply failure(Error error)
        {
            TokenReply reply;
            reply.error = std::make_exception_ptr(std::move(error));
            return reply;
        }
        TokenReply after(std::chrono::milliseconds wait) const;
        TokenReply heldBy(std::shared_ptr<Hold> by) const;
    };

    struct Call {
        Operation operation = Operation::login;
        QUrl origin;
        // The access token sent; empty for login and refresh.
        QString bearerToken;
        // The credentials of login; the refresh token of refresh.
        QString username;
        QString password;
        QString refreshToken;
        // The other arguments under their parameter names ("query", "page", "size",
        // "search", "bookID", "scope", "seriesName", "shelfID", "file", "progress",
        // "update", "username", "password").
        std::map<QString, std::any> arguments;
        CancellationToken cancel;

        template<typename T>
        T argument(const QString &name) const
        {
            return std::any_cast<T>(arguments.at(name));
        }
    };

    // Answers every operation other than login and refresh; returns the operation's value in
    // a std::any (nothing for the void operations). Like every coroutine here it takes its
    // argument by value and must not be a capturing coroutine lambda.
    using Handler = std::function<QCoro::Task<std::any>(Call)>;

    // The next login (or refresh) call answers `reply`; several are used in order.
    void answerLogin(TokenReply reply) { m_logins.push_back(std::move(reply)); }
    void answerRefresh(TokenReply reply) { m_refreshes.push_back(std::move(reply)); }
    // Calls that find no scripted reply answer this one; with none they fail with
    // invalidResponse.
    void answerEveryLogin(std::optional<TokenReply> reply) { m_everyLogin = std::move(reply); }
    void answerEveryRefresh(std::optional<TokenReply> reply) { m_everyRefresh = std::move(reply); }
    // Without a handler the other operations fail with invalidResponse.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<Call> &calls() const { return m_calls; }
    QList<Call> calls(Operation operation) const;
    int count(Operation operation) const { return int(calls(operation).size()); }
    // The bearer tokens of the calls of `operation`, in order.
    QStringList bearerTokens(Operation operation) const;
    void clearCalls() { m_calls.clear(); }

    QCoro::Task<VellacorTokens> login(QUrl origin, QString username, QString password,
                                      CancellationToken cancel = {}) override;
    QCoro::Task<VellacorTokens> refresh(QUrl origin, QString refreshToken, CancellationToken cancel = {}) override;

    QCoro::Task<PagedResult<BookSummary>> books(QUrl origin, QString bearerToken, BookQuery query, int page,
                                                CancellationToken cancel = {}) override;
    QCoro::Task<BookDetail> bookDetail(QUrl origin, QString bearerToken, qint64 bookID,
                                       CancellationToken cancel = {}) override;
    QCoro::Task<FilterOptions> filterOptions(QUrl origin, QString bearerToken, CatalogScope scope,
                                             CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<LibrarySummary>> libraries(QUrl origin, QString bearerToken,
                                                       CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<AuthorSummary>> authors(QUrl origin, QString bearerToken, int page, int size,
                                                    std::optional<QString> search,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<SeriesSummary>> series(QUrl origin, QString bearerToken, int page, int size,
                                                   std::optional<QString> search,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<BookSummary>> seriesBooks(QUrl origin, QString bearerToken, QString seriesName, int page,
                                                      int size, CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<ShelfSummary>> shelves(QUrl origin, QString bearerToken,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(QUrl origin, QString bearerToken,
                                                             CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<BookSummary>> magicShelfBooks(QUrl origin, QString bearerToken, qint64 shelfID, int page,
                                                          int size, CancellationToken cancel = {}) override;
    QCoro::Task<std::optional<QByteArray>> thumbnail(QUrl origin, QString bearerToken, qint64 bookID,
                                                     CancellationToken cancel = {}) override;
    QCoro::Task<KOReaderProfile> koreaderProfile(QUrl origin, QString bearerToken,
                                                 CancellationToken cancel = {}) override;
    QCoro::Task<KOReaderProfile> upsertKoreaderProfile(QUrl origin, QString bearerToken, QString username,
                                                       QString password, CancellationToken cancel = {}) override;
    QCoro::Task<void> enableKoreaderSync(QUrl origin, QString bearerToken, CancellationToken cancel = {}) override;
    QCoro::Task<void> enableKoreaderWebReaderSync(QUrl origin, QString bearerToken,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                CancellationToken cancel = {}) override;
    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                DownloadProgress progress, CancellationToken cancel = {}) override;
    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID, BookFile file,
                                                DownloadProgress progress, CancellationToken cancel = {}) override;
    QCoro::Task<void> updateProgress(QUrl origin, QString bearerToken, ReadingProgressUpdate update,
                                     CancellationToken cancel = {}) override;

private:
    QCoro::Task<VellacorTokens> answer(TokenReply reply, CancellationToken cancel);
    std::optional<TokenReply> nextReply(std::deque<TokenReply> &queue, const std::optional<TokenReply> &every);
    // Records the call and runs the handler on it.
    QCoro::Task<std::any> handle(Call call);
    template<typename T>
    QCoro::Task<T> handleAs(Call call);

    std::deque<TokenReply> m_logins;
    std::deque<TokenReply> m_refreshes;
    std::optional<TokenReply> m_everyLogin;
    std::optional<TokenReply> m_everyRefresh;
    Handler m_handler;
    QList<Call> m_calls;
};

// Prints the operation and origin only, never a token or password.
void PrintTo(const FakeVellacorService::Call &call, std::ostream *out);

} // namespace tobrin::test
