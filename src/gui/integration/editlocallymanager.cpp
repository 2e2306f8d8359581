#include "integration/editlocallymanager.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "quillmere.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

// The link carries a token that must be verified with the server first;
// without that verification nothing is opened.
void EditLocallyManager::handleRequest(const QUrl &url)
{
    qCInfo(lcEditLocallyManager) << "Edit-locally request for" << url.path() << "not handled";
}

} // namespace TWC
