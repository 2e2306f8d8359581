#pragma once

// The real veldoracmd as a child process, with a home and settings folder of its own.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace TWC::CmdRun {

struct Result
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray failure; // why the run did not finish: not started, timed out or crashed
    QByteArray log() const { return failure + "--- stdout\n" + out + "--- stderr\n" + err; }
};

/** Environment of a run: HOME, TMPDIR and the XDG folders inside `home`; `extra` is added (a null value
 *  removes). A run the test kills leaves its temporary files in `home`, not in the machine's. */
inline QProcessEnvironment environment(const QString &home, const QMap<QString, QString> &extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    QDir().mkpath(home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.remove(QStringLiteral("QM_USER"));
    env.remove(QStringLiteral("QM_PASSWORD"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    return env;
}

inline Result run(const QStringList &args, const QProcessEnvironment &env, const QByteArray &input = {},
    int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELDORACMD_PROGRAM), args);
    Result result;
    if (!process.waitForStarted()) {
        result.failure = "not started: " + process.errorString().toUtf8() + '\n';
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        result.failure = "timed out\n";
        process.kill();
        process.waitForFinished();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    if (!result.finished)
        result.failure = "crashed: " + process.errorString().toUtf8() + '\n';
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

/** The journal files in a synced folder. */
inline QStringList journals(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
}

} // namespace TWC::CmdRun
