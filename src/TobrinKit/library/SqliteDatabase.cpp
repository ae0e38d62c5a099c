#include "library/SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace tobrin {

namespace {

QString messageOf(sqlite3 *db)
{
    if (!db)
        return QStringLiteral("unknown");
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// SQLite reads a null pointer as NULL, not as an empty value; empty text and blobs must stay
// empty values.
const char *nonNull(const QByteArray &bytes)
{
    return bytes.isNull() ? "" : bytes.constData();
}

} // namespace

SqliteError::SqliteError(int code, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{
}

// SqliteStatement

SqliteStatement::SqliteStatement(sqlite3 *db, sqlite3_stmt *statement, bool *inUse)
    : m_db(db)
    , m_statement(statement)
    , m_inUse(inUse)
{
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db)
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_inUse(std::exchange(other.m_inUse, nullptr))
    , m_bound(std::move(other.m_bound))
{
}

SqliteStatement::~SqliteStatement()
{
    if (m_inUse) {
        // Reset at once, as finalising would: a statement left on a row keeps its read open.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        *m_inUse = false;
        return;
    }
    sqlite3_finalize(m_statement); // a no-op for a moved-from statement
}

void SqliteStatement::check(int result) const
{
    if (result != SQLITE_OK)
        throw SqliteError(result, messageOf(m_db));
}

SqliteStatement &SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray &utf8 = m_bound.emplace_back(text.toUtf8());
    check(sqlite3_bind_text64(m_statement, index, nonNull(utf8), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                              SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    // A page of a catalogue is tens of kilobytes: shared here, not copied into SQLite.
    const QByteArray &kept = m_bound.emplace_back(bytes);
    check(sqlite3_bind_blob64(m_statement, index, nonNull(kept), sqlite3_uint64(kept.size()), SQLITE_STATIC));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, index, sqlite3_int64(value)));
    return *this;
}

bool SqliteStatement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    throw SqliteError(result, messageOf(m_db));
}

void SqliteStatement::run()
{
    while (step()) { }
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QByteArray SqliteStatement::blob(int column) const
{
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return {};
    return QByteArray(static_cast<const char *>(data), size);
}

QString SqliteStatement::text(int column) const
{
    const unsigned char *data = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(data), size);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

qint64 SqliteStatement::integer(int column) const
{
    return qint64(sqlite3_column_int64(m_statement, column));
}

// SqliteDatabase

SqliteDatabase::SqliteDatabase(const QString &path, Opening opening)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (opening == Opening::createIfMissing ? SQLITE_OPEN_CREATE : 0);
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails; it carries the
        // message and must be closed all the same.
        const QString message = messageOf(db);
        sqlite3_close_v2(db);
        throw SqliteError(result, message);
    }
    m_db = db;
}

SqliteDatabase::~SqliteDatabase()
{
    for (const auto &[sql, kept] : m_kept)
        sqlite3_finalize(kept.statement);
    sqlite3_close_v2(m_db);
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    const int result = sqlite3_busy_timeout(m_db, milliseconds);
    if (result != SQLITE_OK)
        throw SqliteError(result, messageOf(m_db));
}

SqliteStatement SqliteDatabase::prepare(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const int result = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SqliteError(result, messageOf(m_db));
    }
    if (!statement) // text with no statement in it (only blanks or comments)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("no SQL statement"));
    return SqliteStatement(m_db, statement);
}

SqliteStatement SqliteDatabase::prepareKept(const QString &sql)
{
    auto kept = m_kept.find(sql);
    if (kept == m_kept.end()) {
        SqliteStatement prepared = prepare(sql);
        kept = m_kept.emplace(sql, KeptStatement{std::exchange(prepared.m_statement, nullptr), false}).first;
    }
    if (kept->second.inUse)
        return prepare(sql);
    kept->second.inUse = true;
    return SqliteStatement(m_db, kept->second.statement, &kept->second.inUse);
}

void SqliteDatabase::execute(const QString &sql)
{
    prepare(sql).run();
}

void SqliteDatabase::onWalCommit(std::function<void(int frames)> handler)
{
    m_walCommit = std::move(handler);
    if (!m_walCommit) {
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        return;
    }
    sqlite3_wal_hook(
        m_db,
        [](void *self, sqlite3 *, const char *, int frames) {
            static_cast<SqliteDatabase *>(self)->m_walCommit(frames);
            return SQLITE_OK;
        },
        this);
}

SqliteDatabase::Checkpointed SqliteDatabase::checkpoint()
{
    // As a statement rather than sqlite3_wal_checkpoint(): a connection that has read nothing
    // yet does not know the file is in WAL mode, and the call would quietly do nothing.
    SqliteStatement statement = prepare(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    Checkpointed done;
    if (statement.step()) {
        // The row is (busy, frames in the log, frames copied); -1 when the file keeps no log.
        done.logFrames = int(std::max<qint64>(0, statement.integer(1)));
        done.copiedFrames = int(std::max<qint64>(0, statement.integer(2)));
    }
    return done;
}

QString SqliteDatabase::errorMessage() const
{
    return messageOf(m_db);
}

} // namespace tobrin
