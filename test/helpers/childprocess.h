#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A setting that is read once per process is tested in a child: this test
// program, started again with the variables the case needs.
namespace TWC::ChildProcess {

struct Result
{
    bool finished = false; // within the time given
    bool crashed = false;
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error

    bool passed() const { return finished && !crashed && exitCode == 0; }
    /** Both outputs, for a failure message. */
    QByteArray log() const { return output + errors; }
};

/**
 * Runs this test program with `arguments` (test functions, say) and waits for it.
 * `environment` changes ours: a variable with a null value is removed.
 */
Result runSelf(const QStringList &arguments, const QMap<QString, QString> &environment = {}, int timeoutMs = 30000,
    const QString &workingDirectory = {});

/** True in the child that runCurrentTestInChild started, where the caller does its checks. */
bool isChild();

/**
 * Runs the current test function, with its current data row, in a child whose
 * environment `environment` changes, and fails the test when the child fails.
 */
void runCurrentTestInChild(const QMap<QString, QString> &environment);

/**
 * Our environment for a program started with `home` as its home: its XDG folders below it, the runtime
 * folder `runtimeFolder` (or `home`/run), offscreen, and none of the variables that change what it loads
 * or logs.
 */
QProcessEnvironment programEnvironment(const QString &home, const QString &runtimeFolder = {});

} // namespace TWC::ChildProcess
