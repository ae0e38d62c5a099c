#include "library/BookFileNames.h"

namespace tobrin::bookfilenames {

namespace {

// The longest file name most Linux file systems accept, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

} // namespace

// The text after the last "." of the name's last path component; empty without one.
QString pathExtension(const QString &name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

// A name split at its last "." into the part before it and ".extension"; a name without a
// dot, or with nothing after the last one, is all base.
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

namespace {

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of `text` whose UTF-8 form fits in `bytes`, never splitting a character.
QString utf8Prefix(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype units =
            (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) ? 2 : 1;
        const qsizetype size = QStringView(text).mid(end, units).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += units;
    }
    return text.left(end);
}

} // namespace

// base + suffix + extension, the base shortened so that the whole fits in one file name. The
// extension goes only when it alone would leave no room.
QString fittedName(const QString &base, const QString &suffix, QString dotExtension)
{
    qsizetype room = kMaxNameBytes - utf8Size(suffix) - utf8Size(dotExtension);
    if (room < 1) {
        dotExtension.clear();
        room = kMaxNameBytes - utf8Size(suffix);
    }
    return utf8Prefix(base, room) + suffix + dotExtension;
}

namespace {

// The name without its leading dots and surrounding white space, which would hide it or make
// it "." or "..".
QString visibleName(QString name)
{
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.'))) {
        qsizetype dots = 0;
        while (dots < name.size() && name[dots] == QLatin1Char('.'))
            ++dots;
        name = name.mid(dots).trimmed();
    }
    return name;
}

// A visible name cut to the longest name the file system takes, measured in the UTF-8 bytes it
// is written as. The extension stays when a visible part of the base stays with it; otherwise
// the whole name is cut, so a cut name always starts where the name did.
QString cutName(const QString &name)
{
    const auto [base, dotExtension] = splitExtension(name);
    const QString kept = utf8Prefix(base, kMaxNameBytes - utf8Size(dotExtension));
    if (!dotExtension.isEmpty() && !visibleName(kept).isEmpty())
        return kept + dotExtension;
    return utf8Prefix(name, kMaxNameBytes).trimmed();
}

} // namespace

// A server's name made into one file name inside the book folder: no control characters, no
// path separators, never hidden (so never the file-name map, "." or ".."), at most 255 bytes as
// written with its extension kept where it can be. A lone surrogate cannot be written as it is;
// it becomes U+FFFD, the character it would be written as. U+FEFF goes: it shows nothing, and Qt
// drops it from the start of a name it reads from disk, so a stored name starting with it would
// not be found again. Applying the rule to a name it made gives that name again, so a name found
// in the file-name map leads back to its file.
QString sanitizedFileName(const QString &raw)
{
    QString name;
    name.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
            name.append(c);
            name.append(raw[++i]);
        } else if (c.isSurrogate()) {
            name.append(QChar(QChar::ReplacementCharacter));
        } else if (c.category() != QChar::Other_Control && c != QChar::ByteOrderMark) {
            name.append(c);
        }
    }
    name = name.trimmed();
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('\\')})
        name.replace(separator, QLatin1Char('-'));
    // Only dots and spaces before the extension: the name keeps its extension, and so its format.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot + 1 < name.size() && visibleName(name.left(dot)).isEmpty())
        name = QStringLiteral("book") + name.mid(dot);
    name = visibleName(name);
    if (utf8Size(name) > kMaxNameBytes)
        name = cutName(name);
    if (name.isEmpty())
        return QStringLiteral("book");
    return name;
}

} // namespace tobrin::bookfilenames
