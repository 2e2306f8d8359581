/*
 * Asks the server for a user's hovercard, keeps the parsed actions as the current hovercard and
 * fills in their icons as they arrive. The answer to fetchHovercard lands in onHovercardFetched,
 * which replaces the current hovercard, starts one icon job per action and then signals it. Each
 * icon answer is matched to its action by index and URL, rendered from SVG, put in the pixmap
 * cache and announced. The reading step looks in the same cache, so a later hovercard can start
 * out with known icons.
 */
#include "ocsprofileconnector.h"

#include "account.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "quillmere.gui.ocsprofileconnector", QtInfoMsg)

namespace {
    HovercardAction readHovercardAction(const QJsonObject &jsonObject)
    {
        // The fallback applies when the key is missing or its value is not a string, so an
        // incomplete action is still listed.
        const QString iconUrl = jsonObject.value(QLatin1String("icon")).toString(QStringLiteral("no-icon"));
        const QString hyperlink = jsonObject.value(QLatin1String("hyperlink")).toString(QStringLiteral("no-link"));
        const QString title = jsonObject.value(QLatin1String("title")).toString(QStringLiteral("No title"));
        HovercardAction action(title, QUrl(iconUrl), QUrl(hyperlink));
        QPixmap cached;
        // The key has to be the same URL text that setHovercardActionIcon stores under. On a miss
        // the icon stays null until its download lands.
        if (QPixmapCache::find(action._iconUrl.toString(), &cached))
            action._icon = cached;
        return action;
    }
}

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // This refusal and the next emit error() before the call returns, so receivers must be
    // connected beforehand.
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion() << "does not support profile page";
        Q_EMIT error();
        return;
    }
    // The id is one path segment: a "/" would ask for another resource.
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')) || isDotSegment(userId)) {
        qCWarning(lcOcsProfileConnector) << "No hovercard address for the user id" << userId;
        Q_EMIT error();
        return;
    }
    auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId), this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

// The reference is to the member itself: the next successful fetch changes what it shows, so copy
// it to keep a snapshot.
const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

Hovercard OcsProfileConnector::readHovercard(const QJsonDocument &json)
{
    // A missing or mistyped level reads as an empty object or array, so a malformed answer gives a
    // hovercard without actions.
    const QJsonArray actions = json.object()
                                   .value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("actions"))
                                   .toArray();
    Hovercard hovercard;
    hovercard._actions.reserve(std::size_t(actions.size()));
    for (const QJsonValue &action : actions) {
        if (action.isObject())
            hovercard._actions.push_back(readHovercardAction(action.toObject()));
    }
    return hovercard;
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    _currentHovercard = readHovercard(json);
    // Runs after the assignment because it walks the new actions, whose indexes the icon replies
    // refer to.
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard._actions.size(); ++i) {
        const QUrl iconUrl = _currentHovercard._actions[i]._iconUrl;
        auto job = new IconJob(_account, iconUrl, this);
        // Index and URL are captured by value: they must still describe this request if the
        // hovercard is replaced before the reply.
        connect(job, &IconJob::jobFinished, job,
            [this, i, iconUrl](const QByteArray &iconData) { loadHovercardActionIcon(i, iconUrl, iconData); },
            Qt::DirectConnection);
        connect(job, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
            qCWarning(lcOcsProfileConnector) << "Could not fetch icon:"
                                             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(errorType);
        });
    }
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QUrl &iconUrl, const QByteArray &iconData)
{
    // A reply of an earlier fetch whose action is gone, or now holds another icon, must land nowhere.
    if (hovercardActionIndex >= _currentHovercard._actions.size()
        || _currentHovercard._actions[hovercardActionIndex]._iconUrl != iconUrl)
        return;
    const QPixmap icon = makeIconFromSvg(iconData);
    if (icon.isNull()) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData.left(256);
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, icon);
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    // The index is not checked here; loadHovercardActionIcon has done so.
    HovercardAction &action = _currentHovercard._actions[index];
    QPixmapCache::insert(action._iconUrl.toString(), pixmap);
    action._icon = pixmap;
    Q_EMIT iconLoaded(index);
}

QPixmap OcsProfileConnector::makeIconFromSvg(const QByteArray &data)
{
    // Only the first four bytes count, so data opening with an XML declaration or a blank gives a
    // null pixmap too.
    if (!data.startsWith("<svg"))
        return {};
    QSvgRenderer renderer;
    if (!renderer.load(data))
        return {};
    const int size = Theme::isHidpi() ? 32 : 16;
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, which would show through wherever the SVG draws
    // nothing.
    image.fill(QColor(QStringLiteral("transparent")));
    QPainter painter(&image);
    renderer.render(&painter);
    // Ends painting before the image is converted, so that no painter is active on it.
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace TWC
