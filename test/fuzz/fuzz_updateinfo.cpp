// Update feeds: UpdateInfo::parseString, and the version number of what it finds.
#include "fuzzcommon.h"

#include "updater/updateinfo.h"
#include "updater/updater.h"

#include <QLoggingCategory>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("quillmere.gui.updater=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    const QString text = QString::fromUtf8(FuzzInput::bytes(data, size));
    bool ok = true;
    const UpdateInfo info = UpdateInfo::parseString(text, &ok);
    if (!ok)
        FUZZ_CHECK(info.version().isEmpty() && info.versionString().isEmpty() && info.web().isEmpty() && info.downloadUrl().isEmpty());
    // A document type is refused before any entity could expand.
    if (text.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive))
        FUZZ_CHECK(!ok);
    const qint64 number = Updater::versionToNumber(info.version());
    FUZZ_CHECK(number >= 0);
    FUZZ_CHECK(Updater::versionToNumber(text) >= 0);
    return 0;
}
