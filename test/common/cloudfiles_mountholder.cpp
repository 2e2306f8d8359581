// Connects a sync root and waits to be killed, leaving its mount behind.
// Arguments: the sync root, the folder of the current user's registry hive.
#include "platform/cloudfiles/cfapi.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/registry.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using namespace TWC::Platform;
using namespace TWC::Platform::CloudFiles;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    Registry::setRoot(Registry::Hive::CurrentUser, QString::fromLocal8Bit(argv[2]));
    const CF_CALLBACK_REGISTRATION none[] = { { CF_CALLBACK_TYPE_NONE, nullptr } };
    CF_CONNECTION_KEY key = 0;
    if (FAILED(CfConnectSyncRoot(QString::fromLocal8Bit(argv[1]), none, nullptr, CF_CONNECT_FLAG_NONE, &key))
        || !TestControl::isMounted(key))
        return 1;
    std::printf("mounted\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
