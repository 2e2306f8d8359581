#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <vector>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcOcsProfileConnector)

/** One profile action of a user's hovercard. */
struct VELDORASYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

struct Hovercard
{
    std::vector<HovercardAction> _actions;
};

/** Fetches a user's hovercard and the SVG icons of its actions. */
class VELDORASYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

    /** The actions of a hovercard answer, with the icons the pixmap cache already holds. */
    static Hovercard readHovercard(const QJsonDocument &json);
    /** A 16 x 16 (32 x 32 on a high-density screen) icon from SVG data; null for anything else. */
    static QPixmap makeIconFromSvg(const QByteArray &data);

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QUrl &iconUrl, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace TWC
