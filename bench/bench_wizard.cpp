// The account wizard's two costs a user waits for, each against a bare Qt baseline in the same run:
// - server discovery, from the typed address to the wizard's setAuthType, through the real setup
//   driver against the test server, against a bare QNetworkAccessManager sending the same status.php
//   and the three probes (GET of the address, PROPFIND of the WebDAV root, the capabilities) in the
//   same order; limit 1.5. setAuthType's first step stops the address page's spinner, which is where
//   the span ends; what setAuthType then does (setting up the credentials page, which starts its
//   own login) is printed beside it, without a limit;
// - the first show of the wizard, from construction to its first painted frame, against a bare
//   QWizard with six empty pages; limit 3.
// Rounds alternate and the best of each counts.
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "configfile.h"
#include "guiutility.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/webview.h"
#include "wizard/qprogressindicator.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QWizard>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace TWC;

namespace {

constexpr int rounds = 15;
constexpr double discoveryLimit = 1.5;
constexpr double firstShowLimit = 3.0;

bool spinUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Notes when the widget it watches is first hidden by itself (not with a window or page around it).
struct HideWatch : QObject
{
    QElapsedTimer *timer = nullptr;
    qint64 hiddenAtNs = -1;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::HideToParent && hiddenAtNs < 0)
            hiddenAtNs = timer->nsecsElapsed();
        return false;
    }
};

// Notes the first paint of the widget it watches.
struct PaintWatch : QObject
{
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

template <typename Make>
double firstShowMs(Make make)
{
    QElapsedTimer timer;
    timer.start();
    QWidget *window = make();
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    spinUntil([&watch] { return watch.painted; });
    const double ms = timer.nsecsElapsed() / 1e6;
    window->removeEventFilter(&watch);
    delete window;
    QCoreApplication::processEvents();
    return watch.painted ? ms : std::numeric_limits<double>::infinity();
}

QWidget *bareWizard()
{
    auto *wizard = new QWizard;
    for (int i = 1; i <= 6; ++i)
        wizard->setPage(i, new QWizardPage);
    return wizard;
}

double bareDiscoveryMs(QNetworkAccessManager &manager, const QUrl &base)
{
    const auto at = [&base](const QString &path) {
        QUrl url = base;
        url.setPath(path);
        return QNetworkRequest(url);
    };
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *status = manager.get(at(QStringLiteral("/status.php")));
    spinUntil([status] { return status->isFinished(); });
    status->readAll();
    status->deleteLater();
    QList<QNetworkReply *> probes { manager.get(at(QStringLiteral("/"))),
        manager.sendCustomRequest(at(QStringLiteral("/remote.php/dav/files/")), "PROPFIND"),
        manager.get(at(QStringLiteral("/ocs/v2.php/cloud/capabilities"))) };
    spinUntil([&probes] { return std::all_of(probes.cbegin(), probes.cend(), [](QNetworkReply *r) { return r->isFinished(); }); });
    for (QNetworkReply *probe : std::as_const(probes)) {
        probe->readAll();
        probe->deleteLater();
    }
    return timer.nsecsElapsed() / 1e6;
}

struct DiscoveryTimes
{
    double toAuthType = std::numeric_limits<double>::infinity();
    double toNextPage = std::numeric_limits<double>::infinity();
};

DiscoveryTimes wizardDiscoveryMs(TarnwickWizard *wizard, const QString &address)
{
    wizard->restart();
    wizard->setTWUrl(address);
    auto *spinner = wizard->page(WizardCommon::Page_ServerSetup)->findChild<QProgressIndicator *>();
    if (!spinner)
        return {};
    QElapsedTimer timer;
    HideWatch watch;
    watch.timer = &timer;
    spinner->installEventFilter(&watch);
    timer.start();
    wizard->next();
    const bool moved = spinUntil([wizard] { return wizard->currentId() != WizardCommon::Page_ServerSetup; });
    const double toNextPage = timer.nsecsElapsed() / 1e6;
    spinner->removeEventFilter(&watch);
    if (!moved || watch.hiddenAtNs < 0)
        return {};
    return { watch.hiddenAtNs / 1e6, toNextPage };
}

void report(const char *name, double ours, double baseline, double limit)
{
    std::printf("%-40s ours %8.2f ms  baseline %8.2f ms  ratio %5.2f  (limit %.1f)\n", name, ours, baseline, ours / baseline,
        limit);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;quillmere.*.info=false");
    const BenchHome home;
    TWC::WebView::registerScheme();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("config")));
    // The login pages open the browser; here nothing is opened.
    Utility::setBrowserOpenerForTests([](const QUrl &) { return true; });
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    const QUrl base = server.server.url();
    const QString address = base.toString(QUrl::StripTrailingSlash);

    double bestBareShow = std::numeric_limits<double>::infinity();
    double bestWizardShow = bestBareShow;
    for (int i = 0; i < rounds; ++i) {
        bestBareShow = std::min(bestBareShow, firstShowMs(bareWizard));
        bestWizardShow = std::min(bestWizardShow, firstShowMs([] { return new TarnwickWizard; }));
    }

    // The wizard's result needs a receiver; this one only goes away with it.
    TarnwickSetupWizard::runWizard(new QObject(&app), SLOT(deleteLater()));
    TarnwickWizard *wizard = TarnwickSetupWizard::runningWizardForTests();
    if (!wizard) {
        std::printf("the wizard did not start\n");
        return 1;
    }
    QNetworkAccessManager manager;
    struct Best
    {
        double wizard = std::numeric_limits<double>::infinity();
        double withNextPage = std::numeric_limits<double>::infinity();
        double bare = std::numeric_limits<double>::infinity();
    };
    const auto discovery = [&] {
        Best best;
        // One warm-up of each: connections and first-use set-up are not what is measured.
        bareDiscoveryMs(manager, base);
        wizardDiscoveryMs(wizard, address);
        for (int i = 0; i < rounds; ++i) {
            best.bare = std::min(best.bare, bareDiscoveryMs(manager, base));
            const DiscoveryTimes times = wizardDiscoveryMs(wizard, address);
            best.wizard = std::min(best.wizard, times.toAuthType);
            best.withNextPage = std::min(best.withNextPage, times.toNextPage);
        }
        return best;
    };
    // A first start: no settings file yet, so the system's proxy is looked up for every check.
    const Best systemProxy = discovery();
    // With the application's proxy set to "No proxy", as after the first start.
    ConfigFile().setProxyType(QNetworkProxy::NoProxy);
    const Best noProxy = discovery();
    const double bestWizard = noProxy.wizard;
    const double bestBare = noProxy.bare;
    wizard->reject();
    QCoreApplication::processEvents();

    report("wizard server discovery, system proxy", systemProxy.wizard, systemProxy.bare, discoveryLimit);
    report("wizard server discovery", bestWizard, bestBare, discoveryLimit);
    std::printf("%-40s ours %8.2f ms  baseline %8.2f ms  ratio %5.2f  (no limit)\n",
        "wizard discovery and next page set up", noProxy.withNextPage, bestBare, noProxy.withNextPage / bestBare);
    report("wizard first show", bestWizardShow, bestBareShow, firstShowLimit);
    AccountManager::instance()->shutdown();
    return bestWizard / bestBare <= discoveryLimit && bestWizardShow / bestBareShow <= firstShowLimit ? 0 : 2;
}
