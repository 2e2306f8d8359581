#pragma once

#include <QString>
#include <QStringList>

namespace TWC {

// Shared by the start-up and the option handling of the application object.

// Replaces "-" after a secret option by the first line of standard input.
QStringList withSecretsFromStandardInput(QStringList arguments);

// Overwrites the values of secret options in the process's own argument vector, which
// other local users can read while the process runs; the parsed copy keeps them.
void blankSecretArguments(int argc, char **argv);

// A bad option ends the process with exit code 1 and a hint on standard error.
[[noreturn]] void exitWithHint(const QString &message);

} // namespace TWC
