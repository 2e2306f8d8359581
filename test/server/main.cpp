// veldora-testserver: the protocol test server as a program, for manual runs.

#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>

// Exits with 2 for bad arguments, 1 when the folder or the server can't be set up, and 0 after a
// stop signal. The main thread never runs a Qt event loop; it only waits in sigwait.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veldora-testserver"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a Quillmere-speaking test server on loopback until killed."));
    parser.addHelpOption();
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("Folder that holds the content and metadata."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default: any free port)."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a generated CA; its PEM is written to DIR/ca.pem."));
    const QCommandLineOption clientCertOption(QStringLiteral("require-client-certificate"), QStringLiteral("With --tls, demand a client certificate signed by the CA."));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name for Basic authentication."), QStringLiteral("NAME"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password of --user."), QStringLiteral("PW"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Print one line per request on standard error."));
    parser.addOptions({rootOption, portOption, tlsOption, clientCertOption, userOption, passwordOption, verboseOption});
    parser.process(app);

    if (!parser.isSet(rootOption)) {
        std::fprintf(stderr, "veldora-testserver: --root DIR is required\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The upper limit protects the cast to quint16 below, where 65536 would wrap to 0 and silently
    // mean "any free port". Text such as "abc" or "-1" fails in toUInt and leaves portOk false.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "veldora-testserver: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    // True when exactly one of the two options is given.
    if (parser.isSet(userOption) != parser.isSet(passwordOption)) {
        std::fprintf(stderr, "veldora-testserver: --user and --password go together\n");
        return 2;
    }
    const QString root = parser.value(rootOption);
    if (!QDir().mkpath(root)) {
        std::fprintf(stderr, "veldora-testserver: cannot create %s\n", qPrintable(root));
        return 1;
    }

    // Block the stop signals before the server's threads start, so that they all arrive in sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the signal mask of the thread that creates them. Without the block,
    // SIGINT or SIGTERM would end the process by default and server.stop() would not run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TWC::TestServer server(root);
    server.setPort(quint16(port));
    server.setTls(parser.isSet(tlsOption));
    server.setRequireClientCertificate(parser.isSet(clientCertOption));
    server.setVerbose(parser.isSet(verboseOption));
    if (parser.isSet(userOption))
        server.addUser(parser.value(userOption), parser.value(passwordOption));
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "veldora-testserver: %s\n", qPrintable(error));
        return 1;
    }
    // A failure to write the CA file is reported but not fatal: the server is already running and
    // goes on serving.
    if (parser.isSet(tlsOption)) {
        QFile ca(QDir(root).filePath(QStringLiteral("ca.pem")));
        if (!ca.open(QIODevice::WriteOnly) || ca.write(server.caCertificatePem()) < 0)
            std::fprintf(stderr, "veldora-testserver: cannot write %s\n", qPrintable(ca.fileName()));
        else
            std::fprintf(stdout, "CA certificate: %s\n", qPrintable(ca.fileName()));
    }
    // Printed only after a successful start, so a script that reads this line can connect at once.
    // With TLS, the line about the CA file comes before it.
    std::fprintf(stdout, "%s\n", server.url().toEncoded().constData());
    // When standard output is a pipe it is fully buffered, and the URL would otherwise stay in the
    // buffer while sigwait blocks.
    std::fflush(stdout);

    int signal = 0;
    // Blocks until one of the two signals arrives; the number it stores is not used, as both lead
    // to the same orderly stop.
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
