#pragma once

#include "abstractnetworkjob.h"

#include <QUrl>

namespace TWC {

// One action of a server notification: the verb sent to the action's link. A failed request
// reports networkError alone; an answered one jobFinished with the OCS status code. A link that
// is not a web address is not requested: the job reports jobFinished("", 0) and goes.
class NotificationConfirmJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    explicit NotificationConfirmJob(AccountPtr account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    // The OCS status code of an XML answer; 0 for any other body.
    static int replyCode(const QString &body);

public slots:
    void start() override;

signals:
    void jobFinished(const QString &reply, int replyCode);

private:
    bool finished() override;

    QUrl _link;
    QByteArray _verb;
};

} // namespace TWC
