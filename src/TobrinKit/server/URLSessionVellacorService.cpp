/*
 * Talks to the server over HTTP: builds a request, runs it, judges the status and turns the answer
 * into tokens, profiles, covers or book files. A public call makes its request with makeRequest()
 * and sends it through data() or downloadData(), which both end in exchange(); there redirects are
 * followed within the origin and failures below HTTP become "offline". A status passes through as
 * a plain answer until validate() throws for anything but 2xx, so a caller must run that before it
 * trusts a body. JSON answers and covers are held to a size limit, while book files are not.
 */
#include "server/URLSessionVellacorService.h"

#include "model/BookLibraryError.h"
#include "model/NetworkRequestError.h"
#include "model/UserMessage.h"
#include "model/VellacorError.h"
#include "server/VellacorRedirectGuard.h"
#include "support/AtomicFile.h"
#include "support/Logging.h"
#include "support/NetworkReply.h"
#include "support/OffThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <unistd.h>

namespace tobrin {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kContentType = QByteArrayLiteral("Content-Type");
const QByteArray kApplicationJson = QByteArrayLiteral("application/json");

QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    // For text of blanks alone, `begin` has reached `end` and this is an empty string.
    return text.mid(begin, end - begin);
}

// The parameters of a header value such as "attachment; filename=\"a;b.epub\"", by lower-case
// name, the first of each name kept. A quoted value ends at its closing quote, may hold ";",
// and takes the character after a backslash as it is; text after it up to the next ";" is
// dropped. A value without quotes runs to the next ";". White space around names and values
// is dropped. Pieces without "=" (the disposition type) are skipped.
QHash<QString, QString> headerParameters(const QString &value)
{
    // With `attachment; filename="a;b.epub"` the first piece stops at ";" without "=" and is
    // skipped; the second gives the name `filename` and, since the quotes shield the inner ";",
    // the value `a;b.epub`.
    QHash<QString, QString> parameters;
    qsizetype i = 0;
    const qsizetype size = value.size();
    const auto blank = [&](qsizetype at) {
        return at < size && (value[at] == QLatin1Char(' ') || value[at] == QLatin1Char('\t'));
    };
    while (i < size) {
        const qsizetype nameStart = i;
        while (i < size && value[i] != QLatin1Char('=') && value[i] != QLatin1Char(';'))
            ++i;
        const QString name = trimmedOfSpacesAndTabs(value.mid(nameStart, i - nameStart)).toLower();
        if (i >= size || value[i] == QLatin1Char(';')) {
            // At the end of the text this moves `i` one past the size, which the loop condition
            // and the bounds tests allow for.
            ++i;
            continue;
        }
        ++i; // "="
        while (blank(i))
            ++i;
        QString parameter;
        if (i < size && value[i] == QLatin1Char('"')) {
            for (++i; i < size && value[i] != QLatin1Char('"'); ++i) {
                // Steps over the backslash so that the next character is taken literally: `a\"b`
                // gives `a"b`, and the escaped quote does not end the value. A backslash that is
                // the very last character has nothing to escape and is kept.
                if (value[i] == QLatin1Char('\\') && i + 1 < size)
                    ++i;
                parameter.append(value[i]);
            }
            // Starts on the closing quote, or at the end when the quote was never closed; in that
            // case the value is all that was left.
            while (i < size && value[i] != QLatin1Char(';'))
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < size && value[i] != QLatin1Char(';'))
                ++i;
            parameter = trimmedOfSpacesAndTabs(value.mid(valueStart, i - valueStart));
        }
        ++i; // ";"
        if (!name.isEmpty() && !parameters.contains(name))
            parameters.insert(name, parameter);
    }
    return parameters;
}

// Percent-decoded bytes; nullopt for a broken escape.
std::optional<QByteArray> percentDecoded(const QString &text)
{
    // Characters that were not escaped go through as their UTF-8 bytes, so escaped and plain text
    // can be mixed in one value.
    const QByteArray encoded = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '%') {
            decoded.append(c);
            continue;
        }
        // Both digits are checked before the conversion, because toInt() would also take something
        // like "+4". An escape cut off at the end, such as "%4", fails the length test. The casts
        // are needed since isxdigit() is undefined for negative values, which a plain char may
        // hold.
        if (i + 2 >= encoded.size() || !std::isxdigit(static_cast<unsigned char>(encoded.at(i + 1))) ||
            !std::isxdigit(static_cast<unsigned char>(encoded.at(i + 2))))
            return std::nullopt;
        decoded.append(char(encoded.mid(i + 1, 2).toInt(nullptr, 16)));
        // Skips the two digits; the loop's own step skips the "%".
        i += 2;
    }
    return decoded;
}

// At most one of the two is set. Both are empty for a value that is malformed or in a character
// set that is not read, and the caller then falls back to the plain "filename".
struct ExtendedValue {
    // The decoded text; nullopt when the character set is not one that is read or the value
    // does not decode.
    std::optional<QString> text;
    // For a UTF-8 value that does not decode: the text after the prefix, as sent.
    std::optional<QString> undecoded;
};

// A "filename*" value: a character set, "'", an optional language, "'", then percent-encoded
// bytes. UTF-8 and ISO-8859-1 are read; a value in any other character set is left unread.
ExtendedValue extendedValue(const QString &value)
{
    // For `UTF-8''na%C3%AFve.epub` the quotes are at 5 and 6, so the character set is "utf-8" and
    // the encoded part is `na%C3%AFve.epub`. With fewer than two quotes the value does not have
    // this form and gives nothing.
    const qsizetype first = value.indexOf(QLatin1Char('\''));
    const qsizetype second = first < 0 ? -1 : value.indexOf(QLatin1Char('\''), first + 1);
    if (second < 0)
        return {};
    const QString charset = value.left(first).toLower();
    const QString encoded = value.mid(second + 1);
    const std::optional<QByteArray> bytes = percentDecoded(encoded);
    if (charset == QLatin1String("utf-8")) {
        if (bytes) {
            // Stateless makes a sequence cut off at the end an error; otherwise the decoder would
            // hold it back and wait for more input.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The conversion happens when the result becomes a QString, so this must be done
            // before hasError() is asked.
            QString text = decoder.decode(*bytes);
            if (!decoder.hasError())
                return {std::move(text), std::nullopt};
        }
        return {std::nullopt, encoded};
    }
    // In this character set every byte is a character, so broken escapes are the one thing that
    // can fail.
    if (charset == QLatin1String("iso-8859-1") && bytes)
        return {QString::fromLatin1(*bytes), std::nullopt};
    return {};
}

// The file name a "Content-Disposition" value names. "filename*" is preferred when it can be
// read, as it carries the name in full; otherwise "filename" holds. A UTF-8 "filename*" whose
// escapes do not decode still gives its text as sent when there is nothing better.
std::optional<QString> fileNameFromContentDisposition(const QString &value)
{
    const QHash<QString, QString> parameters = headerParameters(value);
    ExtendedValue extended;
    if (const auto found = parameters.constFind(QStringLiteral("filename*")); found != parameters.cend())
        extended = extendedValue(*found);
    // The order of these three tests is the order of preference. An empty name counts as no name
    // at each step, so `filename*=UTF-8''` together with `filename=a.epub` gives "a.epub".
    if (extended.text && !extended.text->isEmpty())
        return extended.text;
    if (const auto found = parameters.constFind(QStringLiteral("filename"));
        found != parameters.cend() && !found->isEmpty())
        return *found;
    if (extended.undecoded && !extended.undecoded->isEmpty())
        return extended.undecoded;
    return std::nullopt;
}

// When `error` is set, `bytes` is empty. The failure travels as a value, so the waiting coroutine
// decides which exception it becomes.
struct ReadResult {
    QByteArray bytes;
    std::optional<QString> error;
};

ReadResult readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    // readAll() gives back whatever it got before a failure, so the error state has to be checked
    // afterwards; otherwise a partly read book would pass for a whole one.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    return {std::move(bytes), std::nullopt};
}

} // namespace

// The temporary file a download with progress is written to while it arrives. It holds a book
// the user may not want others to read, so it is created new, readable by its owner only, and
// removed however the download ends.
class URLSessionVellacorService::DownloadFile final : public ExchangeBodyStream {
public:
    // The random name keeps downloads running at the same time in one folder apart.
    DownloadFile(const QString &folder, DownloadProgress progress)
        : m_file(QDir(folder).filePath(QStringLiteral("tobrin-book-") +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()))
        , m_progress(std::move(progress))
    {
    }
    // Not copyable: the signal handlers hold `this`, and a second object would remove the same
    // file.
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;
    ~DownloadFile()
    {
        m_file.close();
        QFile::remove(m_file.fileName());
    }

    bool open()
    {
        // Unbuffered: each piece reaches the file at once, and a write that fails (a full disk)
        // says so with its own error.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return true;
        m_writeError = m_file.errorString();
        return false;
    }

    QString path() const { return m_file.fileName(); }
    const std::optional<QString> &writeError() const { return m_writeError; }

    void attach(QNetworkReply *reply, QList<QMetaObject::Connection> &connections) override
    {
        // Takes the data out of the reply as it arrives, so the book does not pile up in memory.
        // What a redirect carries is written as well, and restart() throws it away when the
        // redirect is followed.
        connections.append(
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, this] { append(reply->readAll()); }));
        connections.append(QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply, [reply, this](qint64 received, qint64 total) {
                // The body of a redirect is not the book.
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status >= 300 && status < 400)
                    return;
                // Qt reports the received count as the total once a
                // body without an announced length has ended; that
                // is no fraction, and the caller gets its 1.0 at the
                // end.
                if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid())
                    return;
                report(received, total);
            }));
    }

    // Starts over for the next hop of a redirect.
    void restart() override
    {
        // Runs when the file is still open; after a failed write it has been closed, and the first
        // error stays the one reported.
        if (m_file.isOpen() && !m_file.resize(0) && !m_writeError)
            m_writeError = m_file.errorString();
        // append() writes to the descriptor directly, so QFile's own position does not follow it
        // and the descriptor has to be moved back here. Without this, after a redirect body of 300
        // bytes the book would start at offset 300, behind a gap of zeros.
        if (m_file.isOpen())
            ::lseek(m_file.handle(), 0, SEEK_SET);
    }

    void append(const QByteArray &bytes)
    {
        // After the first failure the remaining data is dropped. The exchange itself runs on to
        // its end, and downloadData() looks at the error then.
        if (bytes.isEmpty() || m_writeError)
            return;
        // Zero means that all bytes were written; anything else is the system's error number, from
        // which the message is made.
        if (const int error = writeAllBytes(m_file.handle(), bytes.constData(), bytes.size()); error != 0) {
            m_writeError = FileWriteError::fromSystemError(error, QStringLiteral("the download")).message();
            m_file.close();
        }
    }

    // Closes the file so that it can be opened again for reading. The destructor's second close()
    // then has nothing to do.
    void finishWriting() { m_file.close(); }

    void report(qint64 received, qint64 total) const
    {
        // Qt passes -1 as the total when the length is unknown; the test also rules out a division
        // by zero.
        if (!m_progress || total < 1)
            return;
        // For example 512 of 2048 bytes reports 0.25, and a count beyond the announced total is
        // held at 1.0.
        m_progress(std::clamp(double(received) / double(total), 0.0, 1.0));
    }
    // Gives the caller a final 1.0 even when no length was announced and no fraction came before.
    // With a known length the last fraction may already have been 1.0, so a caller can see that
    // value twice.
    void reportDone() const
    {
        if (m_progress)
            m_progress(1.0);
    }

private:
    QFile m_file;
    DownloadProgress m_progress;
    // The first failure to open, empty or write the file; once set it is not cleared, and it stops
    // all further writing.
    std::optional<QString> m_writeError;
};

URLSessionVellacorService::URLSessionVellacorService(QNetworkAccessManager *network)
    : URLSessionVellacorService(network, Timeouts{})
{
}

// The covers get a connection manager owned by this object, so that a page full of them does not
// use up the connections Qt allows per host on `network`, which carries everything else. An empty
// folder means the system's temporary one.
URLSessionVellacorService::URLSessionVellacorService(QNetworkAccessManager *network, Timeouts timeouts,
                                                     QString temporaryFolder)
    : m_network(network)
    , m_imageNetwork(std::make_unique<QNetworkAccessManager>())
    , m_timeouts(timeouts)
    , m_temporaryFolder(temporaryFolder.isEmpty() ? QDir::tempPath() : std::move(temporaryFolder))
{
}

// MARK: - The exchange

namespace {
// Marks a request for the covers' own connections.
constexpr auto kImageRequest = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
} // namespace

QPointer<QNetworkAccessManager> URLSessionVellacorService::networkFor(const QNetworkRequest &request) const
{
    // A request without the mark has an invalid attribute, which reads as false and so selects the
    // general connections.
    if (request.attribute(kImageRequest).toBool())
        return m_imageNetwork.get();
    return m_network;
}

// `frame` decides what differs between the kinds of request: the time-out, the Accept and
// Content-Type headers, and which connections are used. The caller still passes the method and the
// body separately to data() or downloadData().
QNetworkRequest URLSessionVellacorService::makeRequest(const QUrl &url, Frame frame,
                                                       const std::optional<QString> &bearerToken, bool hasBody) const
{
    QNetworkRequest request(url);
    // Redirects are judged here, against the first URL, so credentials never leave its origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Answers belong to one account and may change at any time, so none is read from a cache or
    // left in one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt restarts this time-out whenever data moves. It limits how long a transfer may stall, not
    // how long a large book may take.
    const auto timeout = frame == Frame::fileDownload ? m_timeouts.download : m_timeouts.request;
    request.setTransferTimeout(int(timeout.count()));

    if (frame == Frame::json || frame == Frame::flagSwitch)
        request.setRawHeader("Accept", kApplicationJson);
    if (frame == Frame::image)
        request.setAttribute(kImageRequest, true);
    // A switch of a flag carries its value in the query and has no body, so it gets an Accept
    // header but no Content-Type.
    if (frame == Frame::json && hasBody)
        request.setRawHeader(kContentType, kApplicationJson);
    // Login and refresh pass no token and so send no Authorization header.
    if (bearerToken)
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Bearer ") + bearerToken->toUtf8());
    return request;
}

QCoro::Task<URLSessionVellacorService::Response> URLSessionVellacorService::data(QNetworkRequest request,
                                                                                 QByteArray method, QByteArray body,
                                                                                 CancellationToken cancel,
                                                                                 std::optional<qint64> bodyLimit)
{
    // No file is passed, so the whole body ends up in memory; without a `bodyLimit` its size is
    // not bounded.
    auto task = exchange(std::move(request), std::move(method), std::move(body), std::move(cancel), nullptr, bodyLimit);
    co_return co_await std::move(task);
}

QCoro::Task<URLSessionVellacorService::Response>
URLSessionVellacorService::exchange(QNetworkRequest request, QByteArray method, QByteArray body,
                                    CancellationToken cancel, DownloadFile *file, std::optional<qint64> bodyLimit)
{
    // The log names the request by its method and path only: the query and the headers may
    // carry what must not be written down.
    const QString path = request.url().path();
    // `method` is moved into the task below, while the log lines after it still need the name.
    const QByteArray verb = method;
    QElapsedTimer elapsed;
    elapsed.start();
    // Must come before `request` is moved away, as the choice is read from its attributes. The
    // QPointer turns null if the manager is destroyed meanwhile, and the next hop then fails with
    // an error instead of using a dead object.
    QPointer<QNetworkAccessManager> network = networkFor(request);
    auto task = exchangeWithinOrigin(std::move(network), std::move(request), std::move(method), std::move(body),
                                     std::move(cancel), file, bodyLimit);
    // The await has to be inside the try: a coroutine's failure is kept in its task and is thrown
    // here, not where the task was created.
    try {
        Response response = co_await std::move(task);
        // Any HTTP status counts as answered, a 404 or 500 included; judging it is left to the
        // callers.
        qCDebug(lcServer).noquote() << verb << path << "answered" << response.status << "in" << elapsed.elapsed()
                                    << "ms";
        co_return response;
    } catch (const NetworkRequestError &failure) {
        qCDebug(lcServer).noquote() << verb << path << "failed after" << elapsed.elapsed() << "ms:"
                                    << (failure.isCancelled() ? QStringLiteral("cancelled") : failure.message());
        // Every failure below HTTP, a time-out included, means the server cannot be reached now.
        throw VellacorError::offline(failure.message());
    } catch (...) {
        // Cancellation and an invalid or oversized answer pass through unchanged, so a caller can
        // tell them from being offline.
        qCDebug(lcServer).noquote() << verb << path << "failed after" << elapsed.elapsed()
                                    << "ms:" << failureLogText(std::current_exception());
        throw;
    }
}

// Statuses with a meaning of their own get their own error, and the rest keep their number. A
// redirect to another origin was not followed and arrives here as a 3xx, so a 302 becomes
// http(302).
void URLSessionVellacorService::validate(int status)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 401)
        throw VellacorError::authenticationRequired();
    if (status == 403)
        throw VellacorError::forbidden();
    if (status == 404)
        throw VellacorError::notFound();
    if (status >= 500 && status <= 599)
        throw VellacorError::server(status);
    throw VellacorError::http(status);
}

QCoro::Task<JsonReader> URLSessionVellacorService::json(QUrl url, QByteArray method, std::optional<QString> bearerToken,
                                                        std::optional<QByteArray> body, CancellationToken cancel)
{
    // jsonBody() has already refused any status but 2xx, so an error page is not parsed as if it
    // were the answer.
    auto answering =
        jsonBody(std::move(url), std::move(method), std::move(bearerToken), std::move(body), std::move(cancel));
    const QByteArray answer = co_await std::move(answering);
    co_return decoding([&answer] { return JsonReader::parse(answer); });
}

QCoro::Task<QByteArray> URLSessionVellacorService::jsonBody(QUrl url, QByteArray method,
                                                            std::optional<QString> bearerToken,
                                                            std::optional<QByteArray> body, CancellationToken cancel)
{
    // A body that is present but empty still counts as a body here and gets the JSON content type;
    // nullopt does not.
    QNetworkRequest request = makeRequest(url, Frame::json, bearerToken, body.has_value());
    auto task =
        data(std::move(request), std::move(method), body.value_or(QByteArray()), std::move(cancel), kJsonAnswerLimit);
    Response response = co_await std::move(task);
    // Comes before the body is used, so that a refusal is reported as such and not as an
    // unreadable answer.
    validate(response.status);
    QByteArray answer = std::move(response.body);
    co_return answer;
}

void URLSessionVellacorService::throwInvalidResponse(const QString &detail)
{
    throw VellacorError::invalidResponse(detail);
}

// The parser's own message goes to the log, and the user gets advice chosen by the kind of error:
// a syntax error means the text was not valid JSON, anything else that it was valid but not of the
// expected form.
void URLSessionVellacorService::throwUnreadableAnswer(const JsonError &error)
{
    qCInfo(lcServer).noquote() << "an answer could not be read:" << error.message();
    if (error.kind() == JsonError::Kind::syntax)
        throw VellacorError::invalidResponse(
            QStringLiteral("Its answer was cut short or garbled on the way. Try again; if this keeps happening, "
                           "check the server and any proxy in front of it."));
    throw VellacorError::invalidResponse(
        QStringLiteral("Its answer is not in a form this version of Tobrin reads. Check that the server runs a "
                       "supported version of Vellacor."));
}

void URLSessionVellacorService::append(const std::optional<QString> &value, const QString &name,
                                       VellacorOrigin::QueryItems &items)
{
    // An absent and an empty value are treated alike: the name is left out of the query
    // altogether.
    if (value && !value->isEmpty())
        items.push_back(VellacorOrigin::QueryItem{name, *value});
}

// MARK: - Sign-in and token refresh

namespace {

// The server's token answer: every key optional; both tokens must be there and not empty.
VellacorTokens tokensFrom(const JsonReader &reader)
{
    const std::optional<QString> accessToken = reader.optionalString(QStringLiteral("accessToken"));
    const std::optional<QString> refreshToken = reader.optionalString(QStringLiteral("refreshToken"));
    const std::optional<double> expires = reader.optionalNumber(QStringLiteral("expires"));
    const std::optional<bool> isDefaultPassword = reader.optionalBool(QStringLiteral("isDefaultPassword"));
    // A missing token and an empty one are refused alike, so callers can rely on both being usable
    // text.
    if (!accessToken || accessToken->isEmpty() || !refreshToken || refreshToken->isEmpty())
        throw VellacorError::invalidResponse(QStringLiteral("Login response did not include usable tokens"));

    // A lifetime that is missing, negative or not finite becomes 0, so later arithmetic with it
    // stays sound: 3600 is kept, -5 gives 0.
    double lifetime = expires.value_or(0);
    if (!std::isfinite(lifetime) || lifetime < 0)
        lifetime = 0;
    return VellacorTokens{
        .accessToken = *accessToken,
        .refreshToken = *refreshToken,
        .expires = lifetime,
        .isDefaultPassword = isDefaultPassword,
    };
}

} // namespace

QCoro::Task<VellacorTokens> URLSessionVellacorService::login(QUrl origin, QString username, QString password,
                                                             CancellationToken cancel)
{
    // The password travels in the body, which the log leaves out.
    const QByteArray body =
        JsonWriter().set(QStringLiteral("username"), username).set(QStringLiteral("password"), password).toJson();
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/auth/login"));
    // No bearer token, as there is none yet. Credentials the server answers with a 401 reach the
    // caller as authenticationRequired.
    auto task = json(url, "POST", std::nullopt, body, std::move(cancel));
    const JsonReader reader = co_await std::move(task);
    co_return decoding([&reader] { return tokensFrom(reader); });
}

QCoro::Task<VellacorTokens> URLSessionVellacorService::refresh(QUrl origin, QString refreshToken,
                                                               CancellationToken cancel)
{
    // The refresh token goes in the body, and no access token is sent, since the old one may have
    // expired.
    const QByteArray body = JsonWriter().set(QStringLiteral("refreshToken"), refreshToken).toJson();
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/auth/refresh"));
    auto task = json(url, "POST", std::nullopt, body, std::move(cancel));
    const JsonReader reader = co_await std::move(task);
    // The answer must hold a new refresh token as well; one with an access token alone is refused.
    // Nothing is stored here, so keeping the new pair is up to the caller.
    co_return decoding([&reader] { return tokensFrom(reader); });
}

// MARK: - Covers

QCoro::Task<std::optional<QByteArray>> URLSessionVellacorService::thumbnail(QUrl origin, QString bearerToken,
                                                                            qint64 bookID, CancellationToken cancel)
{
    // The full cover is asked for first, and the thumbnail follows when there is none. Any other
    // failure, such as a 403 or being offline, is thrown by the first request and the second is
    // not sent.
    const QString base = QStringLiteral("/api/v1/media/book/") + QString::number(bookID);
    // `cancel` is copied, not moved, because the second request needs it too.
    auto cover = coverImage(origin, bearerToken, base + QStringLiteral("/cover"), cancel);
    std::optional<QByteArray> bytes = co_await std::move(cover);
    if (bytes)
        co_return bytes;
    auto smaller = coverImage(origin, bearerToken, base + QStringLiteral("/thumbnail"), cancel);
    co_return co_await std::move(smaller);
}

QCoro::Task<std::optional<QByteArray>> URLSessionVellacorService::coverImage(QUrl origin, QString bearerToken,
                                                                             QString path, CancellationToken cancel)
{
    // The image frame also sends the request over the covers' own connections.
    QNetworkRequest request = makeRequest(VellacorOrigin::endpoint(origin, path), Frame::image, bearerToken, false);
    // A cover is held whole until it is made into a thumbnail: it is bounded as any answer is.
    auto task = data(std::move(request), "GET", QByteArray(), std::move(cancel), kJsonAnswerLimit);
    const Response response = co_await std::move(task);
    // A book without a cover is an ordinary case, so this must come before validate(), which would
    // throw notFound.
    if (response.status == 404)
        co_return std::nullopt;
    validate(response.status);
    // A successful answer without data counts as no cover too, which lets thumbnail() try the
    // smaller image.
    if (response.body.isEmpty())
        co_return std::nullopt;
    co_return response.body;
}

// MARK: - Book files

QCoro::Task<DownloadedBookFile> URLSessionVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                       CancellationToken cancel)
{
    // The empty progress function makes downloadContent() read the book straight into memory,
    // without a temporary file.
    auto task = bookContent(std::move(origin), std::move(bearerToken), bookID, DownloadProgress(), std::move(cancel));
    co_return co_await std::move(task);
}

QCoro::Task<DownloadedBookFile> URLSessionVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                       DownloadProgress progress,
                                                                       CancellationToken cancel)
{
    const QString path = QStringLiteral("/api/v1/books/") + QString::number(bookID) + QStringLiteral("/content");
    auto task =
        downloadContent(std::move(origin), std::move(bearerToken), path, std::move(progress), std::move(cancel));
    co_return co_await std::move(task);
}

QCoro::Task<DownloadedBookFile> URLSessionVellacorService::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                                       BookFile file, DownloadProgress progress,
                                                                       CancellationToken cancel)
{
    const QString book = QStringLiteral("/api/v1/books/") + QString::number(bookID);
    // The primary file has the same address as the book's content. Any other is named by its own
    // id: file 7 of book 12 is at /api/v1/books/12/files/7/download.
    const QString path = file.isPrimary
        ? book + QStringLiteral("/content")
        : book + QStringLiteral("/files/") + QString::number(file.id) + QStringLiteral("/download");
    auto task =
        downloadContent(std::move(origin), std::move(bearerToken), path, std::move(progress), std::move(cancel));
    co_return co_await std::move(task);
}

QCoro::Task<DownloadedBookFile> URLSessionVellacorService::downloadContent(QUrl origin, QString bearerToken,
                                                                           QString path, DownloadProgress progress,
                                                                           CancellationToken cancel)
{
    QNetworkRequest request =
        makeRequest(VellacorOrigin::endpoint(origin, path), Frame::fileDownload, bearerToken, false);
    Response response;
    // A caller that wants progress gets the download by way of a temporary file. Both ways give
    // back the same kind of response, so the checks below serve either.
    if (progress) {
        auto task = downloadData(std::move(request), std::move(progress), std::move(cancel));
        response = co_await std::move(task);
    } else {
        // No limit is passed, since a book may well be larger than a JSON answer is allowed to be.
        auto task = data(std::move(request), "GET", QByteArray(), std::move(cancel));
        response = co_await std::move(task);
    }
    // Both branches return the body whatever the status was, so an error page has to be turned
    // away here before it can pass for a book.
    validate(response.status);
    if (response.body.isEmpty())
        throw VellacorError::invalidResponse(QStringLiteral("Vellacor returned an empty book file."));

    DownloadedBookFile downloaded;
    downloaded.data = response.body;
    // The header is optional: without it, or when it names no file, the book comes back without a
    // file name.
    const QByteArray disposition = response.header("Content-Disposition");
    if (!disposition.isEmpty())
        downloaded.fileName = fileNameFromContentDisposition(QString::fromUtf8(disposition));
    const QByteArray contentType = response.header("Content-Type");
    if (!contentType.isNull())
        downloaded.mimeType = QString::fromUtf8(contentType);
    co_return downloaded;
}

QCoro::Task<URLSessionVellacorService::Response>
URLSessionVellacorService::downloadData(QNetworkRequest request, DownloadProgress progress, CancellationToken cancel)
{
    // Declared first so that it is removed last, after everything that writes to it.
    DownloadFile file(m_temporaryFolder, std::move(progress));
    if (!file.open())
        throw VellacorError::invalidResponse(*file.writeError());

    // The exchange holds a plain pointer to `file`, which is valid because this coroutine keeps
    // the object until it has finished waiting.
    auto task = exchange(std::move(request), "GET", QByteArray(), std::move(cancel), &file);
    Response response = co_await std::move(task);
    // Whatever was still unread when the reply finished is handed back as the body. It belongs at
    // the end of the file, so it is added before the file is closed.
    file.append(response.body);
    file.finishWriting();
    // This device could not hold the book; the server is not to blame.
    if (file.writeError())
        throw BookLibraryError::writeFailed(*file.writeError());

    // A book can be large: read it off the event loop's thread.
    auto reading = offThread([path = file.path()] { return readWhole(path); });
    // The worker got its own copy of the path and does not touch `file`, whose destructor removes
    // the file after this wait.
    ReadResult read = co_await std::move(reading);
    if (read.error)
        throw VellacorError::invalidResponse(*read.error);
    file.reportDone();
    // Replaces the leftover piece with the complete book, so the caller sees the same response as
    // from data().
    response.body = std::move(read.bytes);
    co_return response;
}

// MARK: - KOReader profile and progress

QCoro::Task<KOReaderProfile> URLSessionVellacorService::koreaderProfile(QUrl origin, QString bearerToken,
                                                                        CancellationToken cancel)
{
    // An account without a profile is not a special case here: a 404 is thrown as notFound.
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/koreader-users/me"));
    auto task = json(url, "GET", bearerToken, std::nullopt, std::move(cancel));
    const JsonReader reader = co_await std::move(task);
    co_return decoding([&reader] { return KOReaderProfile::fromJson(reader); });
}

QCoro::Task<KOReaderProfile> URLSessionVellacorService::upsertKoreaderProfile(QUrl origin, QString bearerToken,
                                                                              QString username, QString password,
                                                                              CancellationToken cancel)
{
    // These are the sign-in details of the KOReader profile; the account itself is identified by
    // the bearer token.
    const QByteArray body =
        JsonWriter().set(QStringLiteral("username"), username).set(QStringLiteral("password"), password).toJson();
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/koreader-users/me"));
    // A PUT to the address koreaderProfile() reads from. The server answers with the resulting
    // profile, which is returned in place of the values sent.
    auto task = json(url, "PUT", bearerToken, body, std::move(cancel));
    const JsonReader reader = co_await std::move(task);
    co_return decoding([&reader] { return KOReaderProfile::fromJson(reader); });
}

QCoro::Task<void> URLSessionVellacorService::enableKoreaderSync(QUrl origin, QString bearerToken,
                                                                CancellationToken cancel)
{
    // This flag and the one below have separate addresses, so switching on both takes two calls,
    // and one can succeed while the other fails.
    auto task = patchKoreaderFlag(std::move(origin), std::move(bearerToken),
                                  QStringLiteral("/api/v1/koreader-users/me/sync"), std::move(cancel));
    co_await std::move(task);
}

QCoro::Task<void> URLSessionVellacorService::enableKoreaderWebReaderSync(QUrl origin, QString bearerToken,
                                                                         CancellationToken cancel)
{
    auto task =
        patchKoreaderFlag(std::move(origin), std::move(bearerToken),
                          QStringLiteral("/api/v1/koreader-users/me/sync-progress-with-vellacor"), std::move(cancel));
    co_await std::move(task);
}

QCoro::Task<void> URLSessionVellacorService::patchKoreaderFlag(QUrl origin, QString bearerToken, QString path,
                                                               CancellationToken cancel)
{
    // The system only ever switches these flags on.
    const VellacorOrigin::QueryItems items{{QStringLiteral("enabled"), QStringLiteral("true")}};
    // The value is in the query, as `enabled=true`, so the PATCH has no body.
    QNetworkRequest request =
        makeRequest(VellacorOrigin::endpoint(origin, path, items), Frame::flagSwitch, bearerToken, false);
    // The answer is not used beyond its status, but it is still read into memory and therefore
    // bounded.
    auto task = data(std::move(request), "PATCH", QByteArray(), std::move(cancel), kJsonAnswerLimit);
    const Response response = co_await std::move(task);
    validate(response.status);
}

QCoro::Task<void> URLSessionVellacorService::updateProgress(QUrl origin, QString bearerToken,
                                                            ReadingProgressUpdate update, CancellationToken cancel)
{
    // Sent through data() and not json(), which would try to parse the answer and fail on an empty
    // one.
    const QByteArray body = compactJson(update.httpPayload().toJson());
    // The last argument announces the body, which adds the JSON content type.
    QNetworkRequest request = makeRequest(VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/books/progress")),
                                          Frame::json, bearerToken, true);
    auto task = data(std::move(request), "POST", body, std::move(cancel), kJsonAnswerLimit);
    const Response response = co_await std::move(task);
    // Any 2xx counts as accepted; the answer's body is not read.
    validate(response.status);
}

} // namespace tobrin
