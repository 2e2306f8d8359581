#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"

#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrl)

/** Asks "/index.php/204" without following redirects and reports the raw HTTP status. */
class VELDORASYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace TWC
