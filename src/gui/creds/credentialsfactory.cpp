#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcGuiCredentials, "quillmere.gui.credentials", QtInfoMsg)

namespace CredentialsFactory {

AbstractCredentials *create(const QString &type)
{
    if (type == QLatin1String("http") || type.isEmpty())
        return new HttpCredentialsGui;
    if (type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace CredentialsFactory

} // namespace TWC
