#pragma once

#include "support/UserFacingError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tobrin {

// A JSON document that does not decode as expected. The message names the key path where
// decoding stopped and what was expected there; it never quotes the value itself, which may
// be a secret.
class JsonError : public std::runtime_error, public UserFacingError {
public:
    // What failed: the bytes are no JSON at all (cut short, a proxy's HTML page), or a value
    // does not have the type or range its reader asks for.
    enum class Kind { syntax, shape };

    explicit JsonError(const QString &message, Kind kind = Kind::shape);
    QString message() const override { return QString::fromUtf8(what()); }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Strict, typed reading of one JSON value together with the key path that led to it.
//
// Rules: a missing key and `null` both read as absent, which an optional accessor returns as
// std::nullopt and a required accessor refuses; a present value of the wrong JSON type fails
// the whole decode; integers are read exactly (64 bits) and a fractional number is refused
// where an integer is expected.
class JsonReader {
public:
    explicit JsonReader(QJsonValue value, QString path = {});

    // Parses a whole document; a syntax error is a JsonError.
    static JsonReader parse(const QByteArray &bytes);

    const QJsonValue &value() const { return m_value; }
    // The key path that led here, e.g. "content[3].title"; empty at the top level.
    QString path() const;
    bool isAbsent() const { return m_value.isUndefined() || m_value.isNull(); }
    bool isObject() const { return m_value.isObject(); }
    bool isArray() const { return m_value.isArray(); }
    bool isString() const { return m_value.isString(); }

    // The member `key` of this object (absent when missing). Fails unless this is an object.
    JsonReader operator[](const QString &key) const;
    JsonReader operator[](const char *key) const { return (*this)[QString::fromUtf8(key)]; }
    bool contains(const QString &key) const;
    QStringList keys() const;

    // This value, which must be present and of the named type.
    QString toString() const;
    qint64 toInt64() const;
    int toInt() const;
    double toDouble() const;
    bool toBool() const;
    QByteArray toData() const; // standard Base64 text
    QJsonObject toObject() const;
    std::vector<JsonReader> toArray() const;

    // This value, or nullopt when absent.
    std::optional<QString> toOptionalString() const;
    std::optional<qint64> toOptionalInt64() const;
    std::optional<int> toOptionalInt() const;
    std::optional<double> toOptionalDouble() const;
    std::optional<bool> toOptionalBool() const;
    std::optional<QByteArray> toOptionalData() const;
    std::optional<std::vector<JsonReader>> toOptionalArray() const;

    // Shorthands for a member: reader.string("title") is reader["title"].toString(). A member
    // of the expected type is read straight from the object; only a failure makes the member's
    // reader, for its message.
    QString string(const QString &key) const;
    qint64 int64(const QString &key) const;
    int integer(const QString &key) const { return (*this)[key].toInt(); }
    double number(const QString &key) const;
    bool boolean(const QString &key) const;
    QByteArray data(const QString &key) const { return (*this)[key].toData(); }
    std::optional<QString> optionalString(const QString &key) const;
    std::optional<qint64> optionalInt64(const QString &key) const;
    std::optional<int> optionalInt(const QString &key) const { return (*this)[key].toOptionalInt(); }
    std::optional<double> optionalNumber(const QString &key) const;
    std::optional<bool> optionalBool(const QString &key) const;

    // Maps each element of this array with `decode(JsonReader)`.
    template<typename Decode>
    auto map(Decode decode) const
    {
        using T = std::decay_t<std::invoke_result_t<Decode, JsonReader>>;
        std::vector<T> result;
        const auto elements = toArray();
        result.reserve(elements.size());
        for (const JsonReader &element : elements)
            result.push_back(decode(element));
        return result;
    }
    // The member `key`, an array, mapped; an absent member gives nullopt.
    template<typename Decode>
    auto optionalMap(const QString &key, Decode decode) const
    {
        using T = std::decay_t<std::invoke_result_t<Decode, JsonReader>>;
        const JsonReader member = (*this)[key];
        if (member.isAbsent())
            return std::optional<std::vector<T>>();
        return std::optional<std::vector<T>>(member.map(decode));
    }

    // Fails with a message about this value's path; for checks the types above do not cover.
    [[noreturn]] void fail(const QString &problem) const;

private:
    [[noreturn]] void typeMismatch(const char *expected) const;
    [[noreturn]] void missing() const;

    // The path is needed only for an error message, and most values are read without one, so
    // it is kept as steps and spelled out only when a message is made. A value holds the steps
    // of its container (shared by every value read from that container) and its own last step;
    // an object or array makes a shared step of its own for the values read from it.
    struct Step;
    enum class StepKind : quint8 { none, member, element };
    JsonReader(QJsonValue value, const std::shared_ptr<const Step> &container, StepKind kind, const QString &key,
               qsizetype index);
    // The steps to give the values read from this one.
    std::shared_ptr<const Step> stepsForChildren() const;
    // The member `key` of this object (undefined when missing). Fails unless this is an object.
    QJsonValue member(const QString &key) const;
    // The reader of the member `key` whose value is `value`.
    JsonReader child(const QString &key, const QJsonValue &value) const;

    QJsonValue m_value;
    std::shared_ptr<const Step> m_container;
    StepKind m_kind = StepKind::none; // the last step, unless it is already in m_container
    QString m_key;
    qsizetype m_index = 0;
};

// Builds a JSON object in which an absent optional leaves its key out (no null is written).
class JsonWriter {
public:
    JsonWriter() = default;

    JsonWriter &set(const QString &key, const QJsonValue &value);
    JsonWriter &set(const QString &key, const QString &value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, const char *value) { return set(key, QString::fromUtf8(value)); }
    JsonWriter &set(const QString &key, qint64 value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, int value) { return set(key, QJsonValue(qint64(value))); }
    JsonWriter &set(const QString &key, double value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, bool value) { return set(key, QJsonValue(value)); }
    JsonWriter &setData(const QString &key, const QByteArray &bytes);

    template<typename T>
    JsonWriter &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    JsonWriter &setOptionalData(const QString &key, const std::optional<QByteArray> &bytes)
    {
        if (bytes)
            setData(key, *bytes);
        return *this;
    }

    JsonWriter &setStrings(const QString &key, const QStringList &strings)
    {
        return set(key, QJsonValue(QJsonArray::fromStringList(strings)));
    }
    // An array of records, each written by its toJson().
    template<typename Record>
    JsonWriter &setRecords(const QString &key, const std::vector<Record> &records)
    {
        QJsonArray array;
        for (const Record &record : records)
            array.append(record.toJson());
        return set(key, QJsonValue(array));
    }

    const QJsonObject &object() const { return m_object; }
    // Compact text; QJsonObject keeps its keys sorted, so equal objects give equal bytes.
    QByteArray toJson() const;

private:
    QJsonObject m_object;
};

// Compact JSON text of one object written straight into bytes, with the setters of JsonWriter:
// several times quicker than building a QJsonObject, for large values written often (the
// catalogue cache's pages). Keys come out in the order they are set, so the same calls give
// the same bytes; the caller sets each key once. A number that is not finite is written as
// null, which reads back as absent. A record type takes part through a
// `template<typename Writer> void writeJson(Writer &) const` that sets its members.
class JsonTextWriter {
public:
    JsonTextWriter();

    JsonTextWriter &set(QStringView key, QStringView value);
    JsonTextWriter &set(QStringView key, const QString &value) { return set(key, QStringView(value)); }
    JsonTextWriter &set(QStringView key, const char *value) { return set(key, QString::fromUtf8(value)); }
    JsonTextWriter &set(QStringView key, qint64 value);
    JsonTextWriter &set(QStringView key, int value) { return set(key, qint64(value)); }
    JsonTextWriter &set(QStringView key, double value);
    JsonTextWriter &set(QStringView key, bool value);

    template<typename T>
    JsonTextWriter &setOptional(QStringView key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    JsonTextWriter &setStrings(QStringView key, const QStringList &strings);
    template<typename Record>
    JsonTextWriter &setRecords(QStringView key, const std::vector<Record> &records)
    {
        writeKey(key);
        m_bytes += '[';
        bool first = true;
        for (const Record &record : records) {
            if (!first)
                m_bytes += ',';
            first = false;
            openObject();
            record.writeJson(*this);
            closeObject();
        }
        m_bytes += ']';
        return *this;
    }

    // The text of the object; the writer is empty afterwards.
    QByteArray take();

private:
    void writeKey(QStringView key);
    void writeString(QStringView text);
    void openObject();
    void closeObject();

    QByteArray m_bytes;
    // Per open object: whether nothing has been written into it yet.
    std::vector<bool> m_empty;
};

// Compact JSON text of an object or array.
QByteArray compactJson(const QJsonObject &object);
QByteArray compactJson(const QJsonArray &array);

} // namespace tobrin
