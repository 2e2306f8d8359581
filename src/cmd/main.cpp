#include "cmd.h"

#include <QCoreApplication>

#include <cstdio>

using namespace TWC;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = parseOptions(app.arguments());
    if (parsed.action != CommandLineAction::Sync)
        return answerWithoutSync(parsed);
    if (parsed.options.logDebug)
        startDebugLogging();
    warnAboutUnsafeOptions(parsed.options);

    std::fputs("Syncing is not available in this build of veldoracmd.\n", stderr);
    return 1;
}
