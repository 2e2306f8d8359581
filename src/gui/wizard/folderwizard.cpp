#include "folderwizard.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWizardPage>

namespace TWC {

namespace {
class LocalFolderPage : public QWizardPage
{
public:
    LocalFolderPage()
    {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("localFolderLineEdit"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        registerField(QStringLiteral("sourceFolder"), edit);
    }
};
} // namespace

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _account(account)
{
    setObjectName(QStringLiteral("FolderWizard"));
    setWindowTitle(tr("Add Folder Sync Connection"));
    addPage(new LocalFolderPage);
    setProperty("targetPath", QStringLiteral("/"));
    setProperty("useVirtualFiles", false);
    setProperty("selectiveSyncBlackList", QStringList());
}

} // namespace TWC
