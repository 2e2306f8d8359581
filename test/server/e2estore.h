#pragma once

// The end-to-end encryption state: users' certificates and wrapped private keys,
// the certificate authority that signs them, and per folder file id the
// encrypted flag, the metadata with its signature, the lock and the counter.
// One table "e2e" of the metadata file holds it (kind, name, value), with a copy
// in memory, so a restarted server keeps its keys and folders.

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

namespace TWC {

class E2eStore {
public:
    E2eStore() = default;
    ~E2eStore();
    E2eStore(const E2eStore &) = delete;
    E2eStore &operator=(const E2eStore &) = delete;

    bool open(const QString &root, QString *error);
    void close();

    // Held by a caller that makes several calls one step (check, then change).
    std::recursive_mutex mutex;

    std::optional<QByteArray> value(const QString &kind, const QString &name);
    void setValue(const QString &kind, const QString &name, const QByteArray &value);
    void remove(const QString &kind, const QString &name);

private:

    sqlite3 *_db = nullptr;
    QHash<QPair<QString, QString>, QByteArray> _values;
};

} // namespace TWC
