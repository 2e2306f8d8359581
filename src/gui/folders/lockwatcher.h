#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace TWC {

// Watches files that another program kept locked during a sync run and tells
// when each lock is gone, by polling: there is no notification for locks.
class LockWatcher : public QObject {
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);

    // `path` is absolute; a path watched already stays once.
    void addFile(const QString &path);

public slots:
    void checkFiles();

signals:
    void fileUnlocked(const QString &path);

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

} // namespace TWC
