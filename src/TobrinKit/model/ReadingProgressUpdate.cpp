/*
 * Builds, converts, stores and hashes reports of a reading position. A reader's payload enters
 * through epubProgressUpdate or pdfProgressUpdate as a fraction; targeting() can then add a file
 * payload for a non-primary file, and httpPayload() scales the EPUB and PDF fractions to 0–100 for
 * the server. The conversions return new values and leave the update they are called on as it was.
 * The scale is not recorded in the update, so httpPayload() must be applied just once: a second
 * pass would clamp 50 to 1 and make it 100.
 */
#include "model/ReadingProgressUpdate.h"
#include "model/ReaderProgressReport.h"

#include "model/BookFile.h"
#include "model/ModelJson.h"
#include "model/ValueHash.h"

#include <cmath>

namespace tobrin {

namespace {

// 0 for a negative number or one that is not finite (an infinite position is as meaningless
// as NaN and must not mark a book as finished), 1 above 1, the value otherwise.
double clampedFraction(double value)
{
    // The finite test is needed for NaN too: it fails both comparisons and would otherwise be
    // returned as it is.
    if (!std::isfinite(value) || value < 0)
        return 0.0;
    return value > 1 ? 1.0 : value;
}

} // namespace

QJsonObject EpubProgressPayload::toJson() const
{
    // JSON has no form for NaN or infinity, so the number is filtered on its way out.
    return JsonWriter()
        .set(QStringLiteral("cfi"), cfi)
        .setOptional(QStringLiteral("href"), href)
        .set(QStringLiteral("percentage"), modeljson::finiteOrZero(percentage))
        .object();
}

EpubProgressPayload EpubProgressPayload::fromJson(const JsonReader &reader)
{
    return EpubProgressPayload{
        .cfi = reader.string(QStringLiteral("cfi")),
        .href = reader.optionalString(QStringLiteral("href")),
        .percentage = reader.number(QStringLiteral("percentage")),
    };
}

QJsonObject PdfProgressPayload::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("page"), page)
        .set(QStringLiteral("percentage"), modeljson::finiteOrZero(percentage))
        .object();
}

PdfProgressPayload PdfProgressPayload::fromJson(const JsonReader &reader)
{
    return PdfProgressPayload{
        .page = reader.integer(QStringLiteral("page")),
        .percentage = reader.number(QStringLiteral("percentage")),
    };
}

QJsonObject BookFileProgressPayload::toJson() const
{
    // Unlike the EPUB and PDF fractions, this number is already on the 0–100 scale, in memory as
    // in JSON.
    return JsonWriter()
        .set(QStringLiteral("bookFileId"), bookFileId)
        .setOptional(QStringLiteral("positionData"), positionData)
        .setOptional(QStringLiteral("positionHref"), positionHref)
        .set(QStringLiteral("progressPercent"), modeljson::finiteOrZero(progressPercent))
        .object();
}

BookFileProgressPayload BookFileProgressPayload::fromJson(const JsonReader &reader)
{
    return BookFileProgressPayload{
        .bookFileId = reader.int64(QStringLiteral("bookFileId")),
        .positionData = reader.optionalString(QStringLiteral("positionData")),
        .positionHref = reader.optionalString(QStringLiteral("positionHref")),
        .progressPercent = reader.number(QStringLiteral("progressPercent")),
    };
}

double ReadingProgressUpdate::percentage() const
{
    // The file payload is asked last, so an update that targeting() made from a reader's report
    // still answers from the EPUB or PDF payload. Read back from its JSON it has just the file
    // payload, where 45 gives 0.45.
    double value = 0;
    if (epubProgress)
        value = epubProgress->percentage;
    else if (pdfProgress)
        value = pdfProgress->percentage;
    else if (fileProgress)
        value = fileProgress->progressPercent / 100.0;
    return std::isfinite(value) ? value : 0.0;
}

ReadingProgressUpdate ReadingProgressUpdate::httpPayload() const
{
    ReadingProgressUpdate copy = *this;
    // 0.25 becomes 25, while 1.2 becomes 100 and NaN becomes 0.
    if (copy.epubProgress)
        copy.epubProgress->percentage = 100.0 * clampedFraction(copy.epubProgress->percentage);
    if (copy.pdfProgress)
        copy.pdfProgress->percentage = 100.0 * clampedFraction(copy.pdfProgress->percentage);
    return copy;
}

ReadingProgressUpdate ReadingProgressUpdate::targeting(const std::optional<BookFile> &file) const
{
    if (!file || file->isPrimary)
        return *this;

    BookFileProgressPayload payload{.bookFileId = file->id};
    double fraction = 0;
    // The order of precedence is that of percentage(), so the file payload carries the same
    // position that method reports, apart from the clamping below.
    if (epubProgress) {
        payload.positionData = epubProgress->cfi;
        payload.positionHref = epubProgress->href;
        fraction = epubProgress->percentage;
    } else if (pdfProgress) {
        // Page 12 becomes the text "12"; a PDF has no href, so positionHref stays absent.
        payload.positionData = QString::number(pdfProgress->page);
        fraction = pdfProgress->percentage;
    } else if (fileProgress) {
        // The old position texts belong to another file: they are not carried over.
        fraction = fileProgress->progressPercent / 100.0;
    }
    // An old file percentage of 150 arrives here as 1.5 and leaves as 100.
    payload.progressPercent = 100.0 * clampedFraction(fraction);

    // The EPUB and PDF payloads stay in the copy beside the new file payload; toJson() then passes
    // over them.
    ReadingProgressUpdate copy = *this;
    copy.fileProgress = payload;
    return copy;
}

QJsonObject ReadingProgressUpdate::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("bookId"), bookId).set(QStringLiteral("progressValid"), progressValid);
    if (fileProgress) {
        writer.set(QStringLiteral("fileProgress"), fileProgress->toJson());
    } else {
        // Two separate tests rather than an else: an update holding both payloads writes both, and
        // one holding neither writes just the book and the flag.
        if (epubProgress)
            writer.set(QStringLiteral("epubProgress"), epubProgress->toJson());
        if (pdfProgress)
            writer.set(QStringLiteral("pdfProgress"), pdfProgress->toJson());
    }
    return writer.object();
}

ReadingProgressUpdate ReadingProgressUpdate::fromJson(const JsonReader &reader)
{
    // T is deduced from the decoder passed in, so each call gives an optional of its own payload
    // type. An absent member leaves that payload empty instead of filling it with defaults.
    auto optionalPayload = [&]<typename T>(const char *key, T (*decode)(const JsonReader &)) -> std::optional<T> {
        const JsonReader member = reader[key];
        if (member.isAbsent())
            return std::nullopt;
        return decode(member);
    };
    // Designated initialisers must follow the order of declaration, so moving a field in the
    // struct means moving it here.
    return ReadingProgressUpdate{
        .bookId = reader.int64(QStringLiteral("bookId")),
        .epubProgress = optionalPayload("epubProgress", &EpubProgressPayload::fromJson),
        .pdfProgress = optionalPayload("pdfProgress", &PdfProgressPayload::fromJson),
        .progressValid = reader.boolean(QStringLiteral("progressValid")),
        .fileProgress = optionalPayload("fileProgress", &BookFileProgressPayload::fromJson),
    };
}

size_t qHash(const EpubProgressPayload &payload, size_t seed)
{
    return hashFields(seed, payload.cfi, payload.href, payload.percentage);
}

size_t qHash(const PdfProgressPayload &payload, size_t seed)
{
    return hashFields(seed, payload.page, payload.percentage);
}

size_t qHash(const BookFileProgressPayload &payload, size_t seed)
{
    return hashFields(seed, payload.bookFileId, payload.positionData, payload.positionHref, payload.progressPercent);
}

size_t qHash(const ReadingProgressUpdate &update, size_t seed)
{
    // Covers the same fields as the defaulted operator==, and must not take in anything that
    // operator ignores, or equal updates could hash apart.
    return hashFields(seed, update.bookId, update.epubProgress, update.pdfProgress, update.progressValid,
                      update.fileProgress);
}

namespace {

// Unlike clampedFraction, this leaves finite numbers outside 0 to 1 alone: 1.2 stays 1.2 until
// httpPayload() or targeting() limits it.
double finiteFraction(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

ReadingProgressUpdate epubProgressUpdate(qint64 bookID, EpubProgressPayload payload)
{
    // The payload is the function's own copy, so the caller's is not altered; it has to be cleaned
    // before the move below.
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.epubProgress = std::move(payload);
    update.progressValid = true;
    return update;
}

ReadingProgressUpdate pdfProgressUpdate(qint64 bookID, PdfProgressPayload payload)
{
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = bookID;
    // Copied rather than moved: it holds just an int and a double.
    update.pdfProgress = payload;
    update.progressValid = true;
    return update;
}

} // namespace tobrin
