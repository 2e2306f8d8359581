#include "guiutility.h"

#include "askhook.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQuickStyle>

Q_LOGGING_CATEGORY(lcGuiUtility, "quillmere.gui.utility", QtInfoMsg)

namespace TWC::Utility {

namespace {
BrowserOpener &testOpener()
{
    static BrowserOpener opener;
    return opener;
}
} // namespace

void setBrowserOpenerForTests(BrowserOpener opener)
{
    testOpener() = std::move(opener);
}

bool openBrowser(const QUrl &url, QWidget *parent)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL format is not supported, or it has been compromised for:"
                                << url.toDisplayString();
        return false;
    }
    const bool opened = testOpener() ? testOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url.toDisplayString();
        if (parent) {
            QMessageBox box(QMessageBox::Warning, QObject::tr("Could not open browser"),
                QObject::tr("There was an error when launching the browser to go to URL %1. Maybe no "
                            "default browser is configured?")
                    .arg(url.toString()),
                QMessageBox::Ok, parent);
            AskHook::exec(box);
        }
        return false;
    }
    return true;
}

bool openLocalPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    const bool opened = testOpener() ? testOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcGuiUtility) << "Could not open" << path;
    return opened;
}

void useProgramStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication::setStyle(QStringLiteral("Fusion"));
}

} // namespace TWC::Utility
