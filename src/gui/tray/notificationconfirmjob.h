#pragma once

#include "abstractnetworkjob.h"

#include <QUrl>

namespace TWC {

// One action of a server notification: the verb sent to the action's link. A failed request
// reports networkError alone; an answered one jobFinished with the OCS status code.
class NotificationConfirmJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    explicit NotificationConfirmJob(AccountPtr account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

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
