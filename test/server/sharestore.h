#pragma once

// The shares of the sharing API: table "shares" (id, the share as JSON) of the
// metadata file, in creation order, with a copy in memory, so that a restarted
// server keeps them. Seeded entries are kept as they were given.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

namespace TWC {

class ShareStore {
public:
    ShareStore() = default;
    ~ShareStore();
    ShareStore(const ShareStore &) = delete;
    ShareStore &operator=(const ShareStore &) = delete;

    bool open(const QString &root, QString *error);
    void close();

    QList<QJsonObject> all();
    std::optional<QJsonObject> find(const QString &id);
    /** Stores a share; one without "id" gets the next number. Returns it as stored. */
    QJsonObject insert(QJsonObject share);
    void replace(const QJsonObject &share);
    bool remove(const QString &id);
    void clear();

private:
    void write(const QJsonObject &share);

    std::recursive_mutex _mutex;
    sqlite3 *_db = nullptr;
    QList<QJsonObject> _shares;
    qint64 _nextId = 1;
};

/** A share's id as text, whether the JSON holds a number or a string. */
QString shareIdOf(const QJsonObject &share);

} // namespace TWC
