#pragma once

#include "support/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <string>

// Small helpers for the model's JSON tests.
namespace tobrin::testing {

inline JsonReader parseJson(const char *text)
{
    return JsonReader::parse(QByteArray(text));
}

// The message of the JsonError that `decode` throws; empty when it throws none.
inline QString decodeError(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const JsonError &error) {
        return error.message();
    }
    return {};
}

// Writes the value, reads the written text back.
template<typename T>
T roundTrip(const T &value)
{
    return T::fromJson(JsonReader::parse(compactJson(value.toJson())));
}

inline std::string text(const QJsonObject &object)
{
    return compactJson(object).toStdString();
}

} // namespace tobrin::testing
