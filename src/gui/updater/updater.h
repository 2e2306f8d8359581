#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// Checks for, downloads and installs new versions of the client.
class Updater : public QObject
{
    Q_OBJECT
public:
    // The process-wide updater; none while no update address is named.
    static Updater *instance();
    // Tests install their own, also none; it then wins over the one instance() would make. Not owned.
    static void setInstance(Updater *updater);
    // Tests: the next instance() makes the updater of the address again.
    static void clearInstanceForTests();

    // The update-check address with the client's facts, or none while checks are switched off.
    static QUrl updateUrl();
    static QUrlQuery getQueryParams();
    static QString currentVersionString();
    static qint64 currentVersionNumber();
    // Major, minor, patch and build in one comparable number; 0 for a part outside its field.
    static qint64 versionToNumber(const QString &version);

    virtual void checkForUpdate() = 0;
    virtual void backgroundCheckForUpdate() = 0;
    // Runs once at start-up; true means the program must quit now.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;

private:
    static Updater *create();
};

// Runs the periodic update check and relays the updater's announcements.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheck = std::chrono::milliseconds(3000));

    int interval() const { return _checkTimer.interval(); }

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    QTimer _checkTimer;
};

} // namespace TWC
