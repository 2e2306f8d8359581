#pragma once

#include "ocsjob.h"

namespace TWC {

/** The list of the server's web apps for the account's navigation; the caller makes it conditional with an ETag. */
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    void getNavigationApps();

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace TWC
