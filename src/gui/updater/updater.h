#pragma once

#include <QObject>
#include <QUrl>

namespace TWC {

// Checks for, downloads and installs new versions of the client.
class Updater : public QObject {
    Q_OBJECT
public:
    // The process-wide updater; none when this build has no way to update itself.
    static Updater *instance();
    // Tests and the updater issue install one; not owned.
    static void setInstance(Updater *updater);
    // The update-check address for the current settings, with the update channel.
    static QUrl updateUrl();

    // Runs once at start-up; true means the program must quit now.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;
};

// Runs the periodic update check and relays the updater's announcements.
class UpdaterScheduler : public QObject {
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent);

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();
};

} // namespace TWC
