#pragma once

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTest>

namespace TWC::ChildProcessTest {

constexpr char childMarker[] = "VELDORA_TEST_CHILD";

// For settings that are read once per process: true in the child process,
// where the caller does its checks.
inline bool isChild()
{
    return qEnvironmentVariableIsSet(childMarker);
}

// Runs the current test function, with its current data row, in a child
// process whose environment is changed by `variables` (a null value removes
// the variable), and fails when the child fails.
inline void runCurrentTestInChild(const QMap<QString, QString> &variables)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { function });
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
}

} // namespace TWC::ChildProcessTest
