#pragma once

#include <QString>

#include <utility>

// The rules that make a server's file name into the name of a file in a book folder.
namespace tobrin::bookfilenames {

// The text after the last "." of the name's last path component; empty without one.
QString pathExtension(const QString &name);

// A name split at its last "." into the part before it and ".extension"; a name without a
// dot, or with nothing after the last one, is all base.
std::pair<QString, QString> splitExtension(const QString &name);

// base + suffix + extension, the base shortened so that the whole fits in one file name. The
// extension goes only when it alone would leave no room.
QString fittedName(const QString &base, const QString &suffix, QString dotExtension);

// A server's name made into one file name inside the book folder: no control characters, no
// U+FEFF, no path separators, never hidden (so never the file-name map, "." or ".."), at most 255 bytes as
// written with its extension kept where it can be. A lone surrogate cannot be written as it is;
// it becomes U+FFFD, the character it would be written as. Applying the rule to a name it made
// gives that name again, so a name found in the file-name map leads back to its file.
QString sanitizedFileName(const QString &raw);

} // namespace tobrin::bookfilenames
