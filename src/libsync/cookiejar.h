#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class QDataStream;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCookieJar)

/** The access manager's cookie jar; keeps persistent cookies in the account's cookie file. */
class VELDORASYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    bool save(const QString &fileName);
    bool restore(const QString &fileName);
    void clearSessionCookies();

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

VELDORASYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace TWC
