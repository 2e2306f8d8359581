#include <QStandardPaths>
#include <QtGlobal>

#include <cstdint>

namespace {
// The parsers log every rejected input; printing that would cost more than the parse.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
}

// A target that needs more set-up (an application, say) defines this; it runs before any input, so what it
// keeps for the whole run is not taken for a leak of the first input.
extern "C" __attribute__((weak)) void veldoraFuzzInitialize(int *argc, char ***argv);

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (veldoraFuzzInitialize)
        veldoraFuzzInitialize(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // VELDORA_FUZZ_LOG=1 keeps the log, to follow a crash's input through the parser.
    if (!qEnvironmentVariableIsSet("VELDORA_FUZZ_LOG"))
        qInstallMessageHandler(dropMessage);
    return 0;
}
