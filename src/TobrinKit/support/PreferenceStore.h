#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace tobrin {

// One stored preference. The four kinds stay distinct across a restart: 1 (integer), 1.0
// (double), true and "1" are four different values.
using PreferenceValue = std::variant<bool, qint64, double, QString>;

// The user's preferences under dotted keys ("tobrin.catalog.…"). Reads of one kind return
// nothing for a value stored as another kind, so callers can tell "absent" from "wrong kind"
// through value() when they need to.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    std::optional<PreferenceValue> value(const QString &key) const;
    void setValue(const QString &key, const PreferenceValue &value);
    void remove(const QString &key);
    bool contains(const QString &key) const { return value(key).has_value(); }
    QStringList keys() const;

    std::optional<bool> boolValue(const QString &key) const { return typed<bool>(key); }
    std::optional<qint64> integerValue(const QString &key) const { return typed<qint64>(key); }
    std::optional<double> doubleValue(const QString &key) const { return typed<double>(key); }
    std::optional<QString> stringValue(const QString &key) const { return typed<QString>(key); }

    void setBool(const QString &key, bool v) { setValue(key, v); }
    void setInteger(const QString &key, qint64 v) { setValue(key, v); }
    void setDouble(const QString &key, double v) { setValue(key, v); }
    void setString(const QString &key, const QString &v) { setValue(key, v); }

    // The production store: a file under the user's configuration folder.
    static std::shared_ptr<PreferenceStore> standard();

protected:
    using Values = std::map<QString, PreferenceValue>;
    // Called with the lock held after every change.
    virtual void persist(const Values &values) { Q_UNUSED(values); }
    void load(Values values) { m_values = std::move(values); }

private:
    template<typename T>
    std::optional<T> typed(const QString &key) const
    {
        const auto stored = value(key);
        if (stored && std::holds_alternative<T>(*stored))
            return std::get<T>(*stored);
        return std::nullopt;
    }

    mutable QMutex m_mutex;
    Values m_values;
};

// Keeps preferences in memory only (tests, and a store that must not touch disk).
class MemoryPreferenceStore final : public PreferenceStore { };

// Keeps preferences in a JSON file, rewritten atomically on every change. A file that cannot
// be read or decoded starts an empty store; the next change replaces it.
class FilePreferenceStore final : public PreferenceStore {
public:
    explicit FilePreferenceStore(QString path);
    const QString &path() const { return m_path; }

protected:
    void persist(const Values &values) override;

private:
    QString m_path;
};

} // namespace tobrin
