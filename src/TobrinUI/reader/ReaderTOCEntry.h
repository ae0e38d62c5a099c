#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tobrin {

// One line of a book's contents as the reader page lists it. `id` is fresh for every decoded
// entry, so two decodings of the same list never compare equal.
struct ReaderTOCEntry {
    QUuid id{};
    QString label{};
    QString href{};
    int depth = 0;
    // Whether the entry points at no part of the book (the page found no section for its href).
    bool leadsNowhere = false;

    bool operator==(const ReaderTOCEntry &) const = default;

    // The page's JSON array of {"label", "href", "depth"}, each with an optional "nowhere" (true
    // for an entry that leads nowhere). The list is outside input: more than
    // 16 MiB, anything but an array of such objects, a missing or mistyped key, or an href over
    // 4,096 characters refuses it whole (nullopt). Entries past 10,000 are dropped, labels cut
    // to 1,000 characters and depths clamped into 0...64.
    static std::optional<QList<ReaderTOCEntry>> decodeList(const QByteArray &json);
};

} // namespace tobrin
