/*
 * Opens URLs, mail and local paths through the desktop, supplies a few translated texts and sets
 * the program's style. The browser, mail and path calls end in one helper, which asks the test
 * opener if one is set and otherwise QDesktopServices; when that fails, they log it and return
 * false. Showing a path in the file manager goes over D-Bus instead and comes back to the same
 * helper only as its fallback.
 */
#include "guiutility.h"

#include "askhook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>
#include <QQuickStyle>

Q_LOGGING_CATEGORY(lcGuiUtility, "quillmere.gui.utility", QtInfoMsg)

namespace TWC::Utility {

namespace {
BrowserOpener &testOpener()
{
    static BrowserOpener opener;
    return opener;
}

QString utilityText(const char *text)
{
    return QCoreApplication::translate("utility", text);
}

// The one place that hands URLs to the desktop.
bool openDesktopUrl(const QUrl &url)
{
    return testOpener() ? testOpener()(url) : QDesktopServices::openUrl(url);
}

// Without a parent the failure stays in the log alone.
void warnWithBox(QWidget *parent, const QString &title, const QString &text)
{
    if (!parent)
        return;
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    AskHook::exec(box);
}
} // namespace

void setBrowserOpenerForTests(BrowserOpener opener)
{
    // An empty opener brings the desktop services back.
    testOpener() = std::move(opener);
}

bool openBrowser(const QUrl &url, QWidget *parent)
{
    // QUrl keeps the scheme in lower case, so HTTPS passes; a URL without a scheme is refused. A
    // refusal is only logged, even with a parent.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL format is not supported, or it has been compromised for:"
                                << url.toDisplayString();
        return false;
    }
    if (!openDesktopUrl(url)) {
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url.toDisplayString();
        warnWithBox(parent, utilityText("Could not open browser"),
            utilityText("There was an error when launching the browser to go to URL %1. Maybe no default browser is "
                        "configured?")
                .arg(url.toString()));
        return false;
    }
    return true;
}

bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({ { QStringLiteral("subject"), subject }, { QStringLiteral("body"), body } });
    url.setQuery(query);
    // No scheme check is needed, as the URL is built here. True means that the desktop took it,
    // not that a message was sent.
    if (!openDesktopUrl(url)) {
        warnWithBox(parent, utilityText("Could not open email client"),
            utilityText("There was an error when launching the email client to create a new message. Maybe no default "
                        "email client is configured?"));
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

void setPlainInformativeText(QMessageBox &box, const QString &text)
{
    // The text has to be set first, since that creates the label. Its object name is internal to
    // Qt; if it is not found, the format stays as it was.
    box.setInformativeText(text);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

bool openLocalPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    if (!openDesktopUrl(url)) {
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

void showInFileManager(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Also resolves symbolic links, so the target is shown; empty when the path does not exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return;
    const bool isDirectory = QFileInfo(canonical).isDir();
    // The path travels as one URI in a D-Bus argument: no command line to
    // quote, and the file manager runs on its own while the tray goes on.
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        isDirectory ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // Fully encoded, a space travels as %20. The second string is the startup id that the
    // interface's signature asks for.
    message << QStringList { QUrl::fromLocalFile(canonical).toString(QUrl::FullyEncoded) } << QString();
    // For /a/b.txt this is /a: opening the file itself would start its application.
    const QString fallback = isDirectory ? canonical : QFileInfo(canonical).path();
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openLocalPath(fallback);
        return;
    }
    // The call does not block. The answer arrives after this function has returned, so the lambda
    // holds fallback by value and disposes of the watcher itself.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallback](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError()) {
            qCInfo(lcGuiUtility) << "No file manager service:" << call->error().message() << "- opening" << fallback;
            openLocalPath(fallback);
        }
    });
}

QString vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    // Without a default, the compiler can warn when an enumerator is added and not handled.
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return utilityText("Always available locally");
    case VfsItemAvailability::AllHydrated:
        return utilityText("Currently available locally");
    case VfsItemAvailability::Mixed:
        return utilityText("Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        break;
    }
    return utilityText("Available online only");
}

QString vfsPinActionText()
{
    return utilityText("Make always available locally");
}

QString vfsFreeSpaceActionText()
{
    return utilityText("Free up local space");
}

void useProgramStyle()
{
    // Qt Quick Controls takes its style only before the first QML that imports it is loaded.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication::setStyle(QStringLiteral("Fusion"));
}

} // namespace TWC::Utility
