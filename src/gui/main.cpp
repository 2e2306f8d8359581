/*
 * Starts the program in a fixed order: options that only print or store something, then the
 * updater, then the check for a running instance. A process that gets past all of them waits for
 * the system tray and enters the event loop. A second instance ends here instead, in most cases
 * after passing a message to the first one.
 */
#include "accountmanager.h"
#include "application.h"
#include "guiutility.h"
#include "systray.h"
#include "theme.h"
#include "updater/updater.h"
#include "utility.h"
#include "wizard/webview.h"

#include <QApplication>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <QTimer>

#include <cstdio>

using namespace TWC;

namespace {

// Blocks the start for a second when there is no tray yet, and longer on xfce. A tray that has
// turned up by then is picked up through tryTrayAgain(); otherwise the main window stands in for
// it, but only outside background mode and with at least one account.
void waitForSystemTray(Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5")
        || Systray::isSystemTrayAvailable())
        return;

    qCInfo(lcApplication) << "System tray is not available, waiting...";
    Utility::sleep(1);

    QString desktopSession = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktopSession.isEmpty())
        desktopSession = qEnvironmentVariable("DESKTOP_SESSION").toLower();
    if (desktopSession == QLatin1String("xfce")) {
        int attempts = 0;
        while (!Systray::isSystemTrayAvailable()) {
            // The 30th failed look ends the wait: 29 sleeps in this loop and the one above make
            // about 30 seconds. The break leads on to the fallback below, so the program still
            // starts after the message.
            if (++attempts >= 30) {
                qCWarning(lcApplication) << "System tray unavailable (xfce)";
                QMessageBox::critical(nullptr, QCoreApplication::translate("main.cpp", "System Tray not available"),
                    QCoreApplication::translate("main.cpp",
                        "%1 requires on a working system tray. If you are running XFCE, please follow "
                        "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                        "Otherwise, please install a system tray application such as \"trayer\" and try again.")
                        .arg(Theme::instance()->appNameGUI()));
                break;
            }
            Utility::sleep(1);
        }
    }

    if (Systray::isSystemTrayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !AccountManager::instance()->accounts().isEmpty()) {
        if (desktopSession == QLatin1String("ubuntu")) {
            qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            // One more try after 10 seconds; with the application as context, the timer does
            // nothing once that object is gone.
            QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
        }
    }
}

// Hands a message to the running instance; says so in plain words when it does not answer.
int forwardToRunningInstance(Application &app, const QString &message)
{
    if (app.sendMessage(message))
        return 0;
    const QString text = QCoreApplication::translate("main.cpp",
        "%1 is already running but does not answer. Try again later, or end it and start %1 anew.")
                             .arg(Theme::instance()->appNameGUI());
    qCWarning(lcApplication) << text;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The QML import path stays unset: the QML files are compiled in, and a
    // folder beside the current one must not supply modules.
    QSurfaceFormat surfaceFormat = QSurfaceFormat::defaultFormat();
    // Set before the application exists, so that contexts created later with the default format
    // ask to be told of a graphics reset.
    surfaceFormat.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(surfaceFormat);
    TWC::Utility::useProgramStyle();
    // The web login's scheme is known to the web engine only when registered before the application.
    TWC::WebView::registerScheme();

    Application app(argc, argv);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }
    if (app.overridesStored())
        return 0;

    // The updater may be null; when it reports the startup as handled, this process ends with 1.
    if (Updater *updater = Updater::instance(); updater && updater->handleStartup())
        return 1;

    if (app.isInstanceRunning()) {
        qCInfo(lcApplication) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(lcApplication) << "Session was restored, don't notify app!";
            return -1;
        }
        const QStringList arguments = app.commandLine();
        // Fewer than two entries count as a plain start, which asks the running instance for its
        // window.
        if (arguments.size() < 2) {
            if (app.backgroundMode())
                return 0;
            return forwardToRunningInstance(app, Application::showMainDialogMessage());
        }
        return forwardToRunningInstance(app, Application::parseOptionsMessage(arguments));
    }

    waitForSystemTray(app);
    return app.exec();
}
