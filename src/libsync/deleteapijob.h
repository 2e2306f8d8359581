#pragma once

#include "veldorasynclib.h"

#include "networkjobs.h"

namespace TWC {

/** A DELETE with the OCS request header on a path below the WebDAV root. */
class VELDORASYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void result(int httpCode);

protected:
    bool finished() override;
};

} // namespace TWC
