#pragma once

#include "veldorasynclib.h"

#include "clientstatusreportingcommon.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingNetwork)

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

/**
 * Sends the summary of an account's recorded sync problems to the server at most
 * once a day, and clears the records once the server has taken them.
 */
class VELDORASYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> database,
        QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    bool isInitialized() const { return _isInitialized; }

    static constexpr int clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
    static constexpr quint64 repordSendIntervalMs = 24ULL * 60 * 60 * 1000;

private Q_SLOTS:
    void sendReportToServer();

private:
    void init();
    QVariantMap prepareReport() const;
    void reportToServerSentSuccessfully();
    static QByteArray classifyStatus(const ClientStatusReportingStatus status);

    Account *_account;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _sendTimer{this};
    // One report at a time: a second one sent while the first waits would report the problems twice.
    QPointer<JsonApiJob> _reportJob;
};

} // namespace TWC
