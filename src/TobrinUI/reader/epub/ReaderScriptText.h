#pragma once

#include <QString>

#include <optional>

namespace tobrin {

// Texts that go into scripts for the reader page and into its query: each is JSON text, so
// nothing from a book or a caller can end a literal early.

// The shortest decimal text that reads back as the same number, with ".0" for whole numbers
// (0.25, 1.0, 312.5); none for a number that is not finite, which no script may carry.
std::optional<QString> numberText(double value);

// A JSON string literal of `text`, quotes included.
QString jsonStringLiteral(const QString &text);

} // namespace tobrin
