#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"

#include <QImage>
#include <QLoggingCategory>
#include <QUrl>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAvatarJob)

/** Downloads a user's avatar picture. */
class VELDORASYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);

    /** image cut to the circle inscribed in a square as wide as the image. */
    static QImage makeCircularAvatar(const QImage &image);

    QUrl avatarUrl() const { return _avatarUrl; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    /** A null image on any failure. */
    void avatarPixmap(const QImage &);

protected:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace TWC
