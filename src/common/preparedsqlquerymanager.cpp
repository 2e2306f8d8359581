/*
 * Keeps SQL statements prepared by key and lends them out through handles whose destructor resets
 * them. Copies of a handle share one statement, so the first copy destroyed resets it for the
 * others.
 */
#include "preparedsqlquerymanager.h"

#include "asserts.h"

#include <sqlite3.h>

namespace TWC {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    // A slot stays tied to the database it was first prepared on.
    TWC_ENFORCE(!query._sqldb || &db == query._sqldb);
    if (!query._stmt) {
        query._sqldb = &db;
        query._dbHandle = db.sqliteDb();
        return { &query, query.prepare(sql) == SQLITE_OK };
    }
    return PreparedSqlQuery(&query);
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _queries[key];
    TWC_ENFORCE(query._stmt);
    return PreparedSqlQuery(&query);
}

} // namespace TWC
