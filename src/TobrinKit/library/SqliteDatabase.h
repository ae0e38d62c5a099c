#pragma once

#include "support/UserFacingError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tobrin {

// A SQLite call that failed. `message()` is SQLite's own description of the connection's last
// error ("unknown" when there is no connection).
class SqliteError : public std::runtime_error, public UserFacingError {
public:
    SqliteError(int code, const QString &message);
    int code() const { return m_code; }
    QString message() const override { return QString::fromUtf8(what()); }

private:
    int m_code;
};

class SqliteDatabase;

// One prepared statement, finalised when it goes out of scope. Values are only ever bound as
// parameters (counted from 1), so no caller's text becomes SQL. Bound text and blobs are held
// by the statement until its bindings are cleared, so SQLite reads them where they are and no
// caller's buffer has to outlive the call. Every failure throws SqliteError.
class SqliteStatement {
public:
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) = delete;
    ~SqliteStatement();

    SqliteStatement &bind(int index, const QString &text);
    SqliteStatement &bindBlob(int index, const QByteArray &bytes);
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bind(int index, qint64 value);

    // Runs the statement to its next row: true when a row is available, false when the
    // statement has completed.
    bool step();
    // Steps until the statement completes, skipping any rows it returns.
    void run();

    bool isNull(int column) const;
    QByteArray blob(int column) const;
    QString text(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3 *db, sqlite3_stmt *statement, bool *inUse = nullptr);
    void check(int result) const;

    sqlite3 *m_db;
    sqlite3_stmt *m_statement;
    // Set for a statement the database keeps prepared: it is reset for the next use instead
    // of being finalised, and this flag cleared.
    bool *m_inUse = nullptr;
    // What text and blob parameters point into, kept until the bindings are cleared.
    std::vector<QByteArray> m_bound;
};

// One connection to a database file, closed when the object goes away.
class SqliteDatabase {
public:
    enum class Opening { createIfMissing, existingOnly };

    // Opens the file for reading and writing, creating it when missing unless `opening` says
    // otherwise. Throws SqliteError; nothing stays open after a failure.
    explicit SqliteDatabase(const QString &path, Opening opening = Opening::createIfMissing);
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;
    ~SqliteDatabase();

    // How long a statement waits for another connection's lock before failing as busy.
    void setBusyTimeout(int milliseconds);

    // `sql` is fixed text of the program; values go in through the statement's bind calls.
    SqliteStatement prepare(const QString &sql);
    // The same, for statements run again and again: the statement is prepared once and kept
    // (reset, its values cleared) for the next call. While one is in use, a second call with
    // the same text gets a statement of its own.
    SqliteStatement prepareKept(const QString &sql);
    // Prepares and runs one statement that takes no values.
    void execute(const QString &sql);

    QString errorMessage() const;

    // Called on the committing thread after each commit to the write-ahead log, with the number
    // of frames the log then holds. It takes the place of SQLite's automatic checkpoints: the
    // handler decides when and where the log is copied back (checkpoint()). It must not
    // throw, and may call checkpoint() but nothing else of this connection.
    void onWalCommit(std::function<void(int frames)> handler);
    // What a checkpoint found and did, in frames of the write-ahead log.
    struct Checkpointed {
        int logFrames = 0;    // the frames the log holds
        int copiedFrames = 0; // of them, those now copied into the database
        bool allCopied() const { return copiedFrames >= logFrames; }
    };
    // A passive checkpoint: copies what it can of the write-ahead log into the database without
    // waiting for any other connection. Throws SqliteError.
    Checkpointed checkpoint();

private:
    struct KeptStatement {
        sqlite3_stmt *statement = nullptr;
        bool inUse = false;
    };

    sqlite3 *m_db = nullptr;
    std::function<void(int)> m_walCommit;
    std::map<QString, KeptStatement> m_kept; // nodes stay put, so their flags can be pointed at
};

} // namespace tobrin
