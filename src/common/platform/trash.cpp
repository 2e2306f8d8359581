#include "trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>

namespace TWC::Platform::Trash {

namespace {
    std::atomic<bool> failForTest { false };
}

bool moveToTrash(const QString &path, QString *errorString)
{
    if (failForTest) {
        if (errorString)
            *errorString = QCoreApplication::translate("TWC::Platform::Trash", "Moving to the trash is switched off");
        return false;
    }
    // Qt makes the home trash only inside an existing data folder (a fresh account may have none).
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(path);
    if (file.moveToTrash())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}

void setFailForTest(bool fail)
{
    failForTest = fail;
}

} // namespace TWC::Platform::Trash
