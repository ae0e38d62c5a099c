/*
 * Reads JSON with errors that name the place of the bad value, and writes JSON from an object or
 * straight to text. A reader pairs a value with the steps that led to it, and these are joined
 * into a path only when an error or a caller needs one. The getters by key return a value of the
 * right type directly and pass the rest to a conversion on a child reader, which has the path for
 * the error. The text writer appends to one buffer, so members keep the order in which they are
 * set.
 */
#include "support/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QStringBuilder>
#include <QVariant>

#include <cmath>
#include <limits>

namespace tobrin {

namespace {

const char *kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    case QJsonValue::Undefined:
        // Looking up a key that is not there gives Undefined, which has no kind to name.
        break;
    }
    return "nothing";
}

QString describePath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("the top level") : QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

JsonError::JsonError(const QString &message, Kind kind)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

// One step of a key path. The first step of a reader made with a path holds that path as text.
struct JsonReader::Step {
    // Points towards the root, so siblings share the steps above them instead of each copying a
    // path.
    std::shared_ptr<const Step> container;
    StepKind kind = StepKind::none; // none: `key` is the text of the path so far
    QString key;
    qsizetype index = 0;
};

namespace {

void appendStep(QString &path, bool isMember, const QString &key, qsizetype index)
{
    // A dot goes only between a step and a member after it: "items", then index 2, then "name"
    // gives items[2].name.
    if (isMember) {
        if (!path.isEmpty())
            path += QLatin1Char('.');
        path += key;
    } else {
        path += QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    }
}

} // namespace

JsonReader::JsonReader(QJsonValue value, QString path)
    : m_value(std::move(value))
{
    // With no path there is no step at all, and a null container stands for the top level.
    if (!path.isEmpty())
        m_container = std::make_shared<const Step>(Step{nullptr, StepKind::none, std::move(path), 0});
}

JsonReader::JsonReader(QJsonValue value, const std::shared_ptr<const Step> &container, StepKind kind,
                       const QString &key, qsizetype index)
    : m_value(std::move(value))
{
    // An object or array is read further, so its step is shared by everything read from it;
    // anything else keeps its last step to itself, which costs nothing to make.
    if (m_value.isObject() || m_value.isArray()) {
        m_container = std::make_shared<const Step>(Step{container, kind, key, index});
    } else {
        m_container = container;
        m_kind = kind;
        m_key = key;
        m_index = index;
    }
}

std::shared_ptr<const JsonReader::Step> JsonReader::stepsForChildren() const
{
    // The chain in m_container then already ends with this value's own step, or is null at the top
    // level, so children can hang from it directly.
    if (m_kind == StepKind::none)
        return m_container;
    return std::make_shared<const Step>(Step{m_container, m_kind, m_key, m_index});
}

QString JsonReader::path() const
{
    // The chain runs from the innermost step outwards, so it is collected first and then walked in
    // reverse to build the text from the root.
    std::vector<const Step *> steps;
    for (const Step *step = m_container.get(); step; step = step->container.get())
        steps.push_back(step);
    QString path;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // A step of text has no container, so it comes first here and the assignment overwrites
        // nothing.
        if ((*step)->kind == StepKind::none)
            path = (*step)->key;
        else
            appendStep(path, (*step)->kind == StepKind::member, (*step)->key, (*step)->index);
    }
    // A value that is neither object nor array keeps its last step outside the chain, so it is
    // added at the end.
    if (m_kind != StepKind::none)
        appendStep(path, m_kind == StepKind::member, m_key, m_index);
    return path;
}

JsonReader JsonReader::parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError(
            QStringLiteral("The data is not valid JSON (%1 at offset %2).").arg(error.errorString()).arg(error.offset),
            JsonError::Kind::syntax);
    if (document.isArray())
        return JsonReader(document.array());
    // Whatever is not an array is read as an object.
    return JsonReader(document.object());
}

void JsonReader::fail(const QString &problem) const
{
    // `problem` comes without its place or full stop: "Expected Base64 data" becomes: Expected
    // Base64 data at "cover".
    throw JsonError(problem + QStringLiteral(" at ") + describePath(path()) + QLatin1Char('.'));
}

void JsonReader::typeMismatch(const char *expected) const
{
    throw JsonError(
        QStringLiteral("Expected %1 at %2 but found %3.")
            .arg(QString::fromLatin1(expected), describePath(path()), QString::fromLatin1(kindOf(m_value))));
}

void JsonReader::missing() const
{
    throw JsonError(QStringLiteral("No value found at %1.").arg(describePath(path())));
}

JsonReader JsonReader::operator[](const QString &key) const
{
    return child(key, member(key));
}

QJsonValue JsonReader::member(const QString &key) const
{
    if (!m_value.isObject())
        typeMismatch("an object");
    // A missing key gives an undefined value and no error. The conversion applied later decides
    // whether that is a failure or nullopt.
    return m_value.toObject().value(key);
}

JsonReader JsonReader::child(const QString &key, const QJsonValue &value) const
{
    return JsonReader(value, stepsForChildren(), StepKind::member, key, 0);
}

namespace {

bool isAbsentValue(const QJsonValue &value)
{
    // Optional getters treat an explicit null and a missing key alike.
    return value.isUndefined() || value.isNull();
}

// The number as an exact 64-bit integer; nullopt when it is not one (a fraction, or beyond
// the range).
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    // Qt keeps integers written without a fraction or exponent exactly; other numbers are
    // doubles and count only when they hold a whole number that fits.
    const QVariant variant = value.toVariant();
    // Going through the double would lose digits above 2^53: 9007199254740993 would turn into
    // 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // 2^63 itself is a double that does not fit.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    // The checks above keep this cast defined. The lower bound is inclusive because -2^63 is both
    // an exact double and a valid qint64.
    return static_cast<qint64>(number);
}

} // namespace

QString JsonReader::string(const QString &key) const
{
    const QJsonValue value = member(key);
    // The common case returns without making a child reader, whose key and steps matter only for
    // an error.
    if (value.isString())
        return value.toString();
    // Only an absent value or one of another type gets here, so this call throws, with the key in
    // its path.
    return child(key, value).toString();
}

qint64 JsonReader::int64(const QString &key) const
{
    const QJsonValue value = member(key);
    if (value.isDouble()) {
        // A fraction or a number out of range falls through as well, so that toInt64() can say
        // which of the two it was.
        if (const std::optional<qint64> integer = exactInteger(value))
            return *integer;
    }
    return child(key, value).toInt64();
}

double JsonReader::number(const QString &key) const
{
    const QJsonValue value = member(key);
    if (value.isDouble())
        return value.toDouble();
    return child(key, value).toDouble();
}

bool JsonReader::boolean(const QString &key) const
{
    const QJsonValue value = member(key);
    if (value.isBool())
        return value.toBool();
    return child(key, value).toBool();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    const QJsonValue value = member(key);
    // Only absence gives nullopt. A number under this key is still an error, so wrong data is not
    // mistaken for missing data.
    if (isAbsentValue(value))
        return std::nullopt;
    if (value.isString())
        return value.toString();
    return child(key, value).toOptionalString();
}

std::optional<qint64> JsonReader::optionalInt64(const QString &key) const
{
    const QJsonValue value = member(key);
    if (isAbsentValue(value))
        return std::nullopt;
    if (value.isDouble()) {
        if (const std::optional<qint64> integer = exactInteger(value))
            return integer;
    }
    return child(key, value).toOptionalInt64();
}

std::optional<double> JsonReader::optionalNumber(const QString &key) const
{
    const QJsonValue value = member(key);
    if (isAbsentValue(value))
        return std::nullopt;
    if (value.isDouble())
        return value.toDouble();
    return child(key, value).toOptionalDouble();
}

std::optional<bool> JsonReader::optionalBool(const QString &key) const
{
    const QJsonValue value = member(key);
    if (isAbsentValue(value))
        return std::nullopt;
    if (value.isBool())
        return value.toBool();
    return child(key, value).toOptionalBool();
}

bool JsonReader::contains(const QString &key) const
{
    // True for a key that holds null, where the optional getters return nullopt. A value that is
    // not an object gives false here instead of throwing.
    return m_value.isObject() && m_value.toObject().contains(key);
}

QStringList JsonReader::keys() const
{
    if (!m_value.isObject())
        typeMismatch("an object");
    // Sorted, as QJsonObject returns them, and not in the order of the source text.
    return m_value.toObject().keys();
}

QString JsonReader::toString() const
{
    // Asked before the type, so null is reported as a missing value and not as a mismatch.
    if (isAbsent())
        missing();
    if (!m_value.isString())
        typeMismatch("a string");
    return m_value.toString();
}

qint64 JsonReader::toInt64() const
{
    if (isAbsent())
        missing();
    if (!m_value.isDouble())
        typeMismatch("an integer");
    if (const std::optional<qint64> integer = exactInteger(m_value))
        return *integer;
    // The number was refused for one of two reasons, told apart here for the message: 2.5 is
    // fractional, 1e300 is whole but out of range.
    const double number = m_value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        fail(QStringLiteral("Expected an integer but found a fractional number"));
    fail(QStringLiteral("Expected an integer but found a number out of range"));
}

int JsonReader::toInt() const
{
    const qint64 value = toInt64();
    // 3000000000 passes toInt64() but stops here, where the cast would change its value.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        fail(QStringLiteral("Expected a 32-bit integer but found a number out of range"));
    return static_cast<int>(value);
}

double JsonReader::toDouble() const
{
    if (isAbsent())
        missing();
    if (!m_value.isDouble())
        typeMismatch("a number");
    return m_value.toDouble();
}

bool JsonReader::toBool() const
{
    if (isAbsent())
        missing();
    if (!m_value.isBool())
        typeMismatch("a boolean");
    return m_value.toBool();
}

QByteArray JsonReader::toData() const
{
    const QString text = toString();
    // Strict decoding: by default Qt skips characters outside the alphabet, and damaged text would
    // pass as shorter data.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(QStringLiteral("Expected Base64 data"));
    return *decoded;
}

QJsonObject JsonReader::toObject() const
{
    if (isAbsent())
        missing();
    if (!m_value.isObject())
        typeMismatch("an object");
    return m_value.toObject();
}

std::vector<JsonReader> JsonReader::toArray() const
{
    if (isAbsent())
        missing();
    if (!m_value.isArray())
        typeMismatch("an array");
    const QJsonArray array = m_value.toArray();
    // Made once and shared by all elements, which differ only in their index.
    const std::shared_ptr<const Step> steps = stepsForChildren();
    std::vector<JsonReader> elements;
    elements.reserve(size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        elements.push_back(JsonReader(array.at(i), steps, StepKind::element, QString(), i));
    return elements;
}

std::optional<QString> JsonReader::toOptionalString() const
{
    // A value that is present goes through the strict conversion, so a wrong type still throws.
    // The other optional conversions below work the same way.
    return isAbsent() ? std::nullopt : std::optional(toString());
}

std::optional<qint64> JsonReader::toOptionalInt64() const
{
    return isAbsent() ? std::nullopt : std::optional(toInt64());
}

std::optional<int> JsonReader::toOptionalInt() const
{
    return isAbsent() ? std::nullopt : std::optional(toInt());
}

std::optional<double> JsonReader::toOptionalDouble() const
{
    return isAbsent() ? std::nullopt : std::optional(toDouble());
}

std::optional<bool> JsonReader::toOptionalBool() const
{
    return isAbsent() ? std::nullopt : std::optional(toBool());
}

std::optional<QByteArray> JsonReader::toOptionalData() const
{
    return isAbsent() ? std::nullopt : std::optional(toData());
}

std::optional<std::vector<JsonReader>> JsonReader::toOptionalArray() const
{
    return isAbsent() ? std::nullopt : std::optional(toArray());
}

JsonWriter &JsonWriter::set(const QString &key, const QJsonValue &value)
{
    // A key set again replaces its earlier value.
    m_object.insert(key, value);
    return *this;
}

JsonWriter &JsonWriter::setData(const QString &key, const QByteArray &bytes)
{
    // Base64 is plain ASCII, so Latin-1 holds it without loss, and JsonReader::toData() reads it
    // back.
    return set(key, QString::fromLatin1(bytes.toBase64()));
}

QByteArray JsonWriter::toJson() const
{
    return compactJson(m_object);
}

JsonTextWriter::JsonTextWriter()
{
    // The outermost object is open from the start and is closed by take(), so the buffer is not
    // complete JSON before that.
    openObject();
}

void JsonTextWriter::openObject()
{
    m_bytes += '{';
    // One flag for each open object, true until its first key is written. It tells writeKey()
    // whether a comma is due.
    m_empty.push_back(true);
}

void JsonTextWriter::closeObject()
{
    m_bytes += '}';
    // Meant for nested objects only: writeKey() reads the last flag, so the outermost one has to
    // stay on the stack.
    m_empty.pop_back();
}

void JsonTextWriter::writeKey(QStringView key)
{
    if (!m_empty.back())
        m_bytes += ',';
    m_empty.back() = false;
    writeString(key);
    m_bytes += ':';
}

namespace {

// `text`, free of lone surrogates, into `bytes` inside a JSON string: UTF-8 with JSON's escapes.
void appendStringRun(QByteArray &bytes, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    qsizetype plain = 0; // start of the run of bytes that need no escape
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // Working on bytes is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
        // above and cannot look like a quote, a backslash or a control character.
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // Copies the unescaped run before this byte. The next run starts after it, as the switch
        // writes the byte in its escaped form.
        bytes.append(utf8.constData() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
        case '"':
            bytes += "\\\"";
            break;
        case '\\':
            bytes += "\\\\";
            break;
        case '\b':
            bytes += "\\b";
            break;
        case '\f':
            bytes += "\\f";
            break;
        case '\n':
            bytes += "\\n";
            break;
        case '\r':
            bytes += "\\r";
            break;
        case '\t':
            bytes += "\\t";
            break;
        default:
            bytes += "\\u00";
            bytes += kHex[byte >> 4];
            bytes += kHex[byte & 0xf];
        }
    }
    // The rest after the last escape, which is the whole text when nothing needed one.
    bytes.append(utf8.constData() + plain, utf8.size() - plain);
}

} // namespace

void JsonTextWriter::writeString(QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    m_bytes += '"';
    // A lone surrogate has no UTF-8 form (encoding would make it "?"); JSON writes it as the
    // escape it most likely came as, which reads back as the same code unit, and the text
    // around it stays as it is.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (!unit.isSurrogate())
            continue;
        // A proper pair is stepped over as one and stays in the current run, where UTF-8 can
        // encode it.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        appendStringRun(m_bytes, text.mid(start, i - start));
        const char16_t code = unit.unicode();
        m_bytes += "\\u";
        for (const int shift : {12, 8, 4, 0})
            m_bytes += kHex[(code >> shift) & 0xf];
        start = i + 1;
    }
    // Writes nothing when the text ended with a lone surrogate.
    appendStringRun(m_bytes, text.mid(start));
    m_bytes += '"';
}

JsonTextWriter &JsonTextWriter::set(QStringView key, QStringView value)
{
    writeKey(key);
    writeString(value);
    return *this;
}

JsonTextWriter &JsonTextWriter::set(QStringView key, qint64 value)
{
    writeKey(key);
    m_bytes += QByteArray::number(value);
    return *this;
}

JsonTextWriter &JsonTextWriter::set(QStringView key, double value)
{
    writeKey(key);
    // JSON has no form for infinity or NaN, so they become null. Other values get the fewest
    // digits that read back as the same double, so 0.1 stays 0.1.
    if (std::isfinite(value))
        m_bytes += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    else
        m_bytes += "null";
    return *this;
}

JsonTextWriter &JsonTextWriter::set(QStringView key, bool value)
{
    writeKey(key);
    m_bytes += value ? "true" : "false";
    return *this;
}

JsonTextWriter &JsonTextWriter::setStrings(QStringView key, const QStringList &strings)
{
    writeKey(key);
    m_bytes += '[';
    for (qsizetype i = 0; i < strings.size(); ++i) {
        // The commas are placed by index because the flags in m_empty cover objects only. An empty
        // list gives [].
        if (i > 0)
            m_bytes += ',';
        writeString(strings[i]);
    }
    m_bytes += ']';
    return *this;
}

QByteArray JsonTextWriter::take()
{
    QByteArray text = std::move(m_bytes);
    // Closes the outermost object only, so nested ones must be closed before take() is called.
    text += '}';
    // The buffer and the flags start afresh, and the new opening brace leaves the writer ready for
    // another object.
    m_bytes.clear();
    m_empty.clear();
    openObject();
    return text;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compactJson(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace tobrin
