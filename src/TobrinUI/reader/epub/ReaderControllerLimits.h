#pragma once

#include "ReaderController.h"

#include <QString>
#include <QStringList>

// What the controller's files share: the bounds on what the page may tell it, and the words of
// a failure the page gave none for.
namespace tobrin::readercontroller {

inline constexpr qsizetype maximumHref = 4'096;
// Parts left out of one opening; a book that has more of them than this is given up on.
inline constexpr qsizetype maximumPartsLeftOut = 64;

inline QString defaultErrorText()
{
    return ReaderController::tr("The EPUB reader failed.");
}

// The parts of the book left out at earlier openings, as kept in the book's folder: names of
// parts within the limits; none when there are none or the file cannot be read.
QStringList partsLeftOutKeptIn(const QString &folder);

} // namespace tobrin::readercontroller
