/*
 * Keeps typed preferences in a mutex-guarded map and mirrors them to a JSON file. The file is read
 * once, when the file-backed store is constructed; after that, lookups are answered from memory,
 * and a set or a removal that found its key hands the whole map to persist() under the lock.
 * encode() and decode() are two halves of one entry format and must change together.
 */
#include "support/PreferenceStore.h"

#include "support/AppPaths.h"
#include "support/AtomicFile.h"
#include "support/Json.h"

#include <QFile>

namespace tobrin {

namespace {
// Each value is stored as a one-key object naming its kind, because JSON alone cannot tell an
// integer from a whole double.
const QString kBool = QStringLiteral("bool");
const QString kInteger = QStringLiteral("integer");
const QString kDouble = QStringLiteral("double");
const QString kText = QStringLiteral("text");

QJsonObject encode(const PreferenceValue &value)
{
    QJsonObject object;
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            // Types are matched exactly, without conversion: the integer 1 goes under "integer"
            // and 1.0 under "double", though JSON may write both numbers alike.
            if constexpr (std::is_same_v<T, bool>)
                object.insert(kBool, v);
            else if constexpr (std::is_same_v<T, qint64>)
                object.insert(kInteger, v);
            else if constexpr (std::is_same_v<T, double>)
                object.insert(kDouble, v);
            else
                object.insert(kText, v);
        },
        value);
    return object;
}

std::optional<PreferenceValue> decode(const JsonReader &entry)
{
    if (entry.contains(kBool))
        return PreferenceValue(entry.boolean(kBool));
    if (entry.contains(kInteger))
        return PreferenceValue(entry.int64(kInteger));
    if (entry.contains(kDouble))
        return PreferenceValue(entry.number(kDouble));
    if (entry.contains(kText))
        return PreferenceValue(entry.string(kText));
    // The loader skips an entry of no known kind, so the next write drops it from the file.
    return std::nullopt;
}
} // namespace

std::optional<PreferenceValue> PreferenceStore::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void PreferenceStore::setValue(const QString &key, const PreferenceValue &value)
{
    QMutexLocker lock(&m_mutex);
    m_values[key] = value;
    // Writing under the same lock keeps the file in step with the order of changes from several
    // threads.
    persist(m_values);
}

void PreferenceStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // Removing an absent key erases nothing and so causes no write.
    if (m_values.erase(key))
        persist(m_values);
}

QStringList PreferenceStore::keys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    // The map is ordered, so the keys come out sorted.
    for (const auto &entry : m_values)
        result.append(entry.first);
    return result;
}

std::shared_ptr<PreferenceStore> PreferenceStore::standard()
{
    // One instance for the whole process; the file is read on the first call.
    static const auto store = std::make_shared<FilePreferenceStore>(
        AppPaths::standard().configPath(AppPaths::bundleIdentifier() + QStringLiteral("/preferences.json")));
    return store;
}

FilePreferenceStore::FilePreferenceStore(QString path)
    : m_path(std::move(path))
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    Values values;
    try {
        const JsonReader document = JsonReader::parse(file.readAll());
        const JsonReader entries = document[QStringLiteral("values")];
        for (const QString &key : entries.keys()) {
            try {
                if (auto value = decode(entries[key]))
                    values.emplace(key, *value);
            } catch (const JsonError &) {
                // One damaged entry costs only that entry.
            }
        }
    } catch (const JsonError &) {
        values.clear();
    }
    // load() neither locks nor persists: no other thread can reach the store during construction,
    // and reading leaves the file as it was.
    load(std::move(values));
}

// Works from `values` alone: the caller holds the non-recursive mutex, so calling value() or
// keys() here would deadlock.
void FilePreferenceStore::persist(const Values &values)
{
    QJsonObject entries;
    for (const auto &[key, value] : values)
        entries.insert(key, encode(value));
    QJsonObject document;
    document.insert(QStringLiteral("version"), 1);
    document.insert(QStringLiteral("values"), entries);
    try {
        writeFileAtomically(m_path, QJsonDocument(document).toJson(QJsonDocument::Indented));
    } catch (const FileWriteError &) {
        // Preferences stay in effect for this run; the next change tries the write again.
    }
}

} // namespace tobrin
