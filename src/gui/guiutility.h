#pragma once

#include "pinstate.h"

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace TWC::Utility {

// Opens an http or https URL in the system browser; any other scheme is refused with a
// warning. With a parent, a failure is also shown in a message box.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

// Opens a new message in the e-mail client, with no recipient. With a parent, a failure is
// also shown in a message box.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

// A message box's informative text, shown as plain text whatever it holds (server or link text).
void setPlainInformativeText(QMessageBox &box, const QString &text);

// Opens a local file in its default application, or a folder in the file manager.
bool openLocalPath(const QString &path);

// Shows an existing path in the file manager: a file selected in its folder, a folder
// opened. Returns at once; without a file manager service the folder opens as a local path.
void showInFileManager(const QString &localPath);

QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

// One look on every desktop: Fusion for the widgets and the Qt Quick Controls alike, in the
// program's light or dark palette. Called before the application object is made.
void useProgramStyle();

// Every URL handed to the desktop (browser, mail, local paths) goes to the opener while one
// is set, in place of the desktop services; it answers whether it opened.
using BrowserOpener = std::function<bool(const QUrl &url)>;
void setBrowserOpenerForTests(BrowserOpener opener);

} // namespace TWC::Utility
