// The server address field: pasting a 2 000-character address, then editing it one key at a time
// (200 backspaces, 200 typed characters), in the wizard's address page with its tidying, against a
// bare QLineEdit with no tidying; limit 2. Rounds alternate and the best of each counts.
#include "configfile.h"
#include "theme.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/webview.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace TWC;

namespace {

constexpr int rounds = 15;
constexpr double limit = 2.0;
constexpr int edits = 200;

double editMs(QLineEdit *edit, const QString &address)
{
    edit->clear();
    QElapsedTimer timer;
    timer.start();
    edit->setText(address);
    for (int i = 0; i < edits; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    for (int i = 0; i < edits; ++i)
        QTest::keyClick(edit, char('a' + i % 26));
    return timer.nsecsElapsed() / 1e6;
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
    QTemporaryDir home;
    ConfigFile::setConfDir(home.filePath(QStringLiteral("config")));
    Theme::instance()->setForceOverrideServerUrl(false);

    TarnwickWizard wizard;
    wizard.restart();
    wizard.show();
    auto *ours = wizard.page(WizardCommon::Page_ServerSetup)->findChild<QLineEdit *>(QStringLiteral("leUrl"));
    QLineEdit bare;
    bare.show();
    if (!ours)
        return 1;
    const QString address = QStringLiteral("https://cloud.example.org/") + QString(1974, QLatin1Char('x'));

    editMs(&bare, address);
    editMs(ours, address);
    double bestBare = std::numeric_limits<double>::infinity();
    double bestOurs = bestBare;
    for (int i = 0; i < rounds; ++i) {
        bestBare = std::min(bestBare, editMs(&bare, address));
        bestOurs = std::min(bestOurs, editMs(ours, address));
    }
    std::printf("%-40s ours %8.2f ms  baseline %8.2f ms  ratio %5.2f  (limit %.1f)\n", "address field paste and edit", bestOurs,
        bestBare, bestOurs / bestBare, limit);
    return bestOurs / bestBare <= limit ? 0 : 2;
}
