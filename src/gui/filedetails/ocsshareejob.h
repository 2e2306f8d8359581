#pragma once

#include "ocsjob.h"

namespace TWC {

/** One search of the server's sharee API: the users, groups and others a share could go to. */
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(const AccountPtr &account);

    void getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);
};

} // namespace TWC
