#include "support/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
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
        break;
    }
    return "nothing";
}

QString describePath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("the top level") : QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

JsonError::JsonError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

JsonReader::JsonReader(QJsonValue value, QString path)
    : m_value(std::move(value))
    , m_path(std::move(path))
{
}

JsonReader JsonReader::parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError(QStringLiteral("The data is not valid JSON (%1 at offset %2).")
                            .arg(error.errorString())
                            .arg(error.offset));
    if (document.isArray())
        return JsonReader(document.array());
    return JsonReader(document.object());
}

void JsonReader::fail(const QString &problem) const
{
    throw JsonError(problem + QStringLiteral(" at ") + describePath(m_path) + QLatin1Char('.'));
}

void JsonReader::typeMismatch(const char *expected) const
{
    throw JsonError(QStringLiteral("Expected %1 at %2 but found %3.")
                        .arg(QString::fromLatin1(expected), describePath(m_path),
                             QString::fromLatin1(kindOf(m_value))));
}

void JsonReader::missing() const
{
    throw JsonError(QStringLiteral("No value found at %1.").arg(describePath(m_path)));
}

JsonReader JsonReader::operator[](const QString &key) const
{
    if (!m_value.isObject())
        typeMismatch("an object");
    // Every member read builds its path (for the error messages), so it is built in one step.
    const QString childPath = m_path.isEmpty() ? key : QString(m_path % QLatin1Char('.') % key);
    return JsonReader(m_value.toObject().value(key), childPath);
}

bool JsonReader::contains(const QString &key) const
{
    return m_value.isObject() && m_value.toObject().contains(key);
}

QStringList JsonReader::keys() const
{
    if (!m_value.isObject())
        typeMismatch("an object");
    return m_value.toObject().keys();
}

QString JsonReader::toString() const
{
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
    // Qt keeps integers written without a fraction or exponent exactly; other numbers are
    // doubles and count only when they hold a whole number that fits.
    const QVariant variant = m_value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = m_value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        fail(QStringLiteral("Expected an integer but found a fractional number"));
    // 2^63 itself is a double that does not fit.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        fail(QStringLiteral("Expected an integer but found a number out of range"));
    return static_cast<qint64>(number);
}

int JsonReader::toInt() const
{
    const qint64 value = toInt64();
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
    std::vector<JsonReader> elements;
    elements.reserve(size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        elements.emplace_back(array.at(i), QString(m_path % QLatin1Char('[') % QString::number(i) % QLatin1Char(']')));
    return elements;
}

std::optional<QString> JsonReader::toOptionalString() const
{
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
    m_object.insert(key, value);
    return *this;
}

JsonWriter &JsonWriter::setData(const QString &key, const QByteArray &bytes)
{
    return set(key, QString::fromLatin1(bytes.toBase64()));
}

QByteArray JsonWriter::toJson() const
{
    return compactJson(m_object);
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
