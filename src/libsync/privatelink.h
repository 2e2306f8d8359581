#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace TWC {

/**
 * Asks the server for the private link of remotePath (relative to the WebDAV
 * root) and calls back with it, or with the old link form built from fileId.
 * callback runs at most once, and not at all once context is gone.
 */
VELDORASYNC_EXPORT void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &fileId,
    QObject *context, std::function<void(const QString &url)> callback);

} // namespace TWC
