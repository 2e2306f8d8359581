// The web-view login, from setUrl to the caught login, against a bare QWebEngineView with a bare
// "qm" scheme handler loading the same pages from the same test server; limit 1.3.
// Each round loads the login form, fills and sends it by script, and waits for the server's
// redirect to reach the scheme handler. Rounds alternate and the best of each counts.
#include "benchaccount.h"
#include "wizard/webview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace TWC;

namespace {

constexpr int rounds = 10;
constexpr double limit = 1.3;

bool spinUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

const QString submit = QStringLiteral("document.getElementById('user').value = 'alice';"
                                      "document.getElementById('password').value = 'pw';"
                                      "document.getElementById('login').submit();");

// Sends the form once the form page has loaded; the redirect's load never finishes.
void submitOnLoad(QWebEnginePage *page)
{
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
        if (ok && page->url().path() == QLatin1String("/index.php/login/flow"))
            page->runJavaScript(submit);
    });
}

class BareHandler : public QWebEngineUrlSchemeHandler {
public:
    bool caught = false;
    void requestStarted(QWebEngineUrlRequestJob *) override { caught = true; }
};

double bareLoginMs(const QUrl &url)
{
    QWebEngineProfile profile;
    BareHandler handler;
    profile.installUrlSchemeHandler("qm", &handler);
    auto *page = new QWebEnginePage(&profile);
    QWebEngineView view;
    view.setPage(page);
    view.resize(800, 600);
    view.show();
    submitOnLoad(page);
    QElapsedTimer timer;
    timer.start();
    page->setUrl(url);
    const bool done = spinUntil([&handler] { return handler.caught; });
    const double ms = timer.nsecsElapsed() / 1e6;
    delete page;
    return done ? ms : std::numeric_limits<double>::infinity();
}

double ourLoginMs(const QUrl &url)
{
    WebView view;
    view.resize(800, 600);
    view.show();
    bool caught = false;
    QObject::connect(&view, &WebView::urlCatched, &view, [&caught] { caught = true; });
    submitOnLoad(view.page());
    QElapsedTimer timer;
    timer.start();
    view.setUrl(url);
    const bool done = spinUntil([&caught] { return caught; });
    const double ms = timer.nsecsElapsed() / 1e6;
    return done ? ms : std::numeric_limits<double>::infinity();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;quillmere.*.info=false");
    WebView::registerScheme();
    QApplication app(argc, argv);
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    QUrl url = server.server.url();
    url.setPath(QStringLiteral("/index.php/login/flow"));

    // One warm-up of each: the engine's start and the first connection are not what is measured.
    bareLoginMs(url);
    ourLoginMs(url);
    double bestBare = std::numeric_limits<double>::infinity();
    double bestOurs = bestBare;
    for (int i = 0; i < rounds; ++i) {
        bestBare = std::min(bestBare, bareLoginMs(url));
        bestOurs = std::min(bestOurs, ourLoginMs(url));
    }
    std::printf("%-40s ours %8.2f ms  baseline %8.2f ms  ratio %5.2f  (limit %.1f)\n", "web-view login", bestOurs, bestBare,
        bestOurs / bestBare, limit);
    return bestOurs / bestBare <= limit ? 0 : 2;
}
