/*
 * Starts the running test program again as a child process and collects how it ended and what it
 * printed. A test that needs its own environment calls runCurrentTestInChild, which adds a marker
 * variable and passes the current function and data row to runSelf. In the child, isChild sees the
 * marker, so the same function can do its checks there instead of starting another child.
 * programEnvironment stands apart and only builds a set of variables.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace TWC::ChildProcess {

namespace {
    constexpr char childMarker[] = "VELDORA_TEST_CHILD";
}

Result runSelf(const QStringList &arguments, const QMap<QString, QString> &environment, int timeoutMs, const QString &workingDirectory)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        // Null and empty differ here: QString() removes the variable, while an empty but non-null
        // string sets it to nothing.
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess child;
    child.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        child.setWorkingDirectory(workingDirectory);
    child.start(QCoreApplication::applicationFilePath(), arguments);

    Result result;
    result.finished = child.waitForFinished(timeoutMs);
    // The second wait lets the killed child end before its exit state and the output so far are
    // read.
    if (!result.finished) {
        child.kill();
        child.waitForFinished();
    }
    result.crashed = child.exitStatus() == QProcess::CrashExit;
    result.exitCode = child.exitCode();
    result.output = child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    return result;
}

bool isChild()
{
    return qEnvironmentVariableIsSet(childMarker);
}

// QVERIFY2 returns from this function only, so the caller still has to return by itself
// afterwards.
void runCurrentTestInChild(const QMap<QString, QString> &environment)
{
    QMap<QString, QString> variables = environment;
    variables.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    // QtTest selects a single row as function:tag, for example "login:empty" for row "empty" of
    // login; without a data row the tag is null and the name stands alone.
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    const Result child = runSelf({ function }, variables, 60000);
    QVERIFY2(child.passed(), child.log().constData());
}

QProcessEnvironment programEnvironment(const QString &home, const QString &runtimeFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only variables are set, no folder is created. With home "/tmp/h" the configuration goes to
    // "/tmp/h/.config".
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.isEmpty() ? home + QStringLiteral("/run") : runtimeFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : { "QT_LOGGING_RULES", "OPENSSL_CONF", "QML_IMPORT_PATH", "XDG_CURRENT_DESKTOP" })
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace TWC::ChildProcess
