// The install prompt and the two update dialogs of the installer updater.
#include "nsisupdater.h"

#include "askhook.h"
#include "configfile.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace TWC {

namespace {

// The frame both dialogs share: an information picture beside rich text, the buttons below.
QDialogButtonBox *makeUpdateDialog(QDialog *dialog, const QString &title, const QString &text)
{
    // The dialogs are created on the heap without a parent, so closing has to free them.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Removes the title bar's "?" button, as there is no context help to show.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->setWindowTitle(title);
    const QIcon icon = dialog->style()->standardIcon(QStyle::SP_MessageBoxInformation);
    dialog->setWindowIcon(icon);
    const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);

    auto *layout = new QVBoxLayout(dialog);
    auto *row = new QHBoxLayout;
    auto *picture = new QLabel(dialog);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFixedSize(iconSize, iconSize);
    picture->setPixmap(icon.pixmap(iconSize));
    auto *label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("text"));
    // The text is read as markup, so whatever is put into it must be escaped beforehand, as
    // dialogText does.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setText(text);
    row->addWidget(picture);
    row->addWidget(label);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(dialog);
    layout->addWidget(buttons);
    // Returned empty: the caller adds its own buttons and connects each of them.
    return buttons;
}

// Fills %1 with the application name, %2 with the given version and %3 with the installed one.
// Each value is escaped because the result goes into a rich text label.
QString dialogText(const QString &templ, const QString &version)
{
    // The three-value form of arg replaces all markers in one pass, so a version text that itself
    // contains "%3" is shown as it is. Chained calls would fill it in.
    return templ.arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(version),
        Utility::escape(Updater::currentVersionString()));
}

} // namespace

// Asks before a first installation attempt. Both paths return false, and handleStartup passes that
// on to its caller.
bool NSISUpdater::showInstallPrompt()
{
    // clientSettings and its key constants are private to nsisupdater.cpp, so the key is written
    // out here and must match the one there.
    const QString installer = QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(QStringLiteral("Updater/updateAvailable")).toString();
    // Repeats the file check of handleStartup and adds the version: no prompt appears when the
    // running client is already at the target.
    if (installer.isEmpty() || !QFileInfo::exists(installer) || targetVersionReached())
        return false;
    const QString appName = Theme::instance()->appNameGUI();
    auto *box = new QMessageBox(QMessageBox::Information, tr("New %1 update ready").arg(appName),
        tr("A new update for %1 is about to be installed. The updater may ask for additional privileges during the process. "
           "Your computer may reboot to complete the installation.")
            .arg(appName),
        QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // However the prompt is closed, the installation goes ahead, as it announced.
    connect(box, &QDialog::finished, this, &NSISUpdater::slotStartInstaller);
    AskHook::open(*box);
    return false;
}

// Used when a newer version has no usable download. Nothing is stored for it, so neither button
// leaves a pending update behind.
void NSISUpdater::showNewVersionDialog(const UpdateInfo &info)
{
    auto *dialog = new QDialog;
    QDialogButtonBox *buttons = makeUpdateDialog(dialog, tr("New Version Available"),
        dialogText(tr("<p>A new version of the %1 Client is available.</p><p><b>%2</b> is available for download. "
                      "The installed version is %3.</p>"),
            info.versionString()));
    // The roles only place the buttons. Both have AcceptRole, yet this one rejects, because the
    // clicked signals are connected one by one and not through the box's accepted signal.
    QPushButton *skip = buttons->addButton(tr("Skip this time"), QDialogButtonBox::AcceptRole);
    QPushButton *get = buttons->addButton(tr("Get update"), QDialogButtonBox::AcceptRole);
    connect(skip, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(get, &QAbstractButton::clicked, dialog, &QDialog::accept);
    // Opens the web address held in the updater's own update info, not one taken from the info
    // argument.
    connect(get, &QAbstractButton::clicked, this, &NSISUpdater::slotOpenUpdateUrl);
    AskHook::open(*dialog);
}

// The version text comes from the settings, because at startup the feed that named it belongs to
// an earlier run.
void NSISUpdater::showUpdateFailedDialog(const QString &targetVersion)
{
    auto *dialog = new QDialog;
    QDialogButtonBox *buttons = makeUpdateDialog(dialog, tr("Update Failed"),
        dialogText(tr("<p>A new version of the %1 Client is available but the updating process failed.</p>"
                      "<p><b>%2</b> has been downloaded. The installed version is %3. If you confirm restart and update, "
                      "your computer may reboot to complete the installation.</p>"),
            targetVersion));
    QPushButton *later = buttons->addButton(tr("Ask again later"), QDialogButtonBox::ResetRole);
    QPushButton *restart = buttons->addButton(tr("Restart and update"), QDialogButtonBox::AcceptRole);
    QPushButton *manually = buttons->addButton(tr("Update manually"), QDialogButtonBox::AcceptRole);
    // Only closes the dialog. The pending installer and the attempt flag stay, so the next start
    // asks again while the target version is not reached.
    connect(later, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(restart, &QAbstractButton::clicked, dialog, &QDialog::accept);
    // Goes through slotStartInstaller like the first attempt, so the signature is checked again
    // before anything is launched.
    connect(restart, &QAbstractButton::clicked, this, &NSISUpdater::slotStartInstaller);
    connect(manually, &QAbstractButton::clicked, dialog, &QDialog::accept);
    connect(manually, &QAbstractButton::clicked, this, &NSISUpdater::slotOpenUpdateUrl);
    AskHook::open(*dialog);
}

} // namespace TWC
