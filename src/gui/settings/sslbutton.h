#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

#include <functional>

class QMenu;

namespace TWC {

class AccountState;

// The lock on an account's page: whether the connection is encrypted and, in
// its menu, what is known of it (server version, HTTP/2, cipher, the server's
// certificate chain with a details panel per certificate). It only shows what
// the account collected; it sends nothing.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void setAccountState(AccountState *accountState);

    // Where the system's CA certificates come from; the system store unless set.
    using CaCertificatesProvider = std::function<QList<QSslCertificate>()>;
    void setSystemCaCertificatesProvider(CaCertificatesProvider provider);

public slots:
    void slotUpdateMenu();

private:
    static QString certDetails(const QSslCertificate &cert, bool userApproved);
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved, int pos,
        const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
    CaCertificatesProvider _systemCaCertificates;
};

} // namespace TWC
