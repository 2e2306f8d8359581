#include <QStandardPaths>
#include <QtGlobal>

#include <cstdint>

namespace {
// The parsers log every rejected input; printing that would cost more than the parse.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QStandardPaths::setTestModeEnabled(true);
    // VELDORA_FUZZ_LOG=1 keeps the log, to follow a crash's input through the parser.
    if (!qEnvironmentVariableIsSet("VELDORA_FUZZ_LOG"))
        qInstallMessageHandler(dropMessage);
    return 0;
}
