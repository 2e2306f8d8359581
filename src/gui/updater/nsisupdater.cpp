/*
 * Fetches a newer installer, checks its detached signature and runs it. versionInfoArrived chooses
 * between doing nothing, showing a dialog and downloading. A download passes through
 * slotWriteFile, slotDownloadFinished and signatureArrived, which stores the installer and its
 * .sig in the configuration folder. handleStartup finds that installer again through the settings
 * file, and slotStartInstaller checks it once more before launching it and quitting. The Updater
 * keys in the settings carry the state from one run to the next, while the two reply pointers tell
 * a current answer from a replaced one.
 */
#include "nsisupdater.h"

#include "configfile.h"
#include "installerverifier.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>

namespace TWC {

namespace {

// These keys outlive the process, so renaming one loses track of a pending update.
// showInstallPrompt spells this first key out itself and must stay in step.
const QString updateAvailableC = QStringLiteral("Updater/updateAvailable");
const QString updateTargetVersionC = QStringLiteral("Updater/updateTargetVersion");
const QString updateTargetVersionStringC = QStringLiteral("Updater/updateTargetVersionString");
const QString autoUpdateAttemptedC = QStringLiteral("Updater/autoUpdateAttempted");

// QSettings cannot be copied, so returning it by value relies on the guaranteed elision of C++17.
// Objects on the same file within one process share their data: a value set through one is seen at
// once through another.
QSettings clientSettings()
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
}

bool hasInstallerEnding(const QString &path)
{
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) || path.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive);
}

} // namespace

// An empty hook is replaced by the real action, so _quit and _launch can be called later without a
// check.
NSISUpdater::NSISUpdater(const QUrl &url, QuitHook quit, LaunchHook launch, std::chrono::milliseconds checkTimeout)
    : TWUpdater(url, checkTimeout)
    , _quit(quit ? std::move(quit) : QuitHook(&QCoreApplication::quit))
    , _launch(launch ? std::move(launch) : LaunchHook(&InstallerLauncher::start))
{
}

NSISUpdater::~NSISUpdater() = default;

// Keeps what follows the last slash or backslash: in "files/Setup-2.1.exe" the slash is at 5, so
// the name starts at 6. Without a separator lastIndexOf gives -1 and the whole text is taken as
// the name. An empty result means refused.
QString NSISUpdater::installerFileName(const QString &downloadUrl)
{
    const qsizetype slash = qMax(downloadUrl.lastIndexOf(QLatin1Char('/')), downloadUrl.lastIndexOf(QLatin1Char('\\')));
    const QString name = downloadUrl.mid(slash + 1);
    // Percent signs, spaces and colons are outside this set, so an encoded separator such as %2F
    // is refused, not decoded. The leading dot is refused separately, which also rules out a bare
    // ".exe".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plain.match(name).hasMatch() || !hasInstallerEnding(name) || name.startsWith(QLatin1Char('.')))
        return {};
    return name;
}

// Returns the full path to store the installer under, or an empty string after logging the reason.
// versionInfoArrived treats the empty string as a version the client cannot fetch itself.
QString NSISUpdater::usableTargetFile(const UpdateInfo &info) const
{
    const QUrl url(info.downloadUrl(), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qCWarning(lcUpdater) << "Ignoring the download address" << info.downloadUrl() << ": not a web address";
        return {};
    }
    // Plain http passes only when the check address is not https, so an https feed cannot lead to
    // an http download.
    if (scheme == QLatin1String("http") && checkUrl().scheme() == QLatin1String("https")) {
        qCWarning(lcUpdater) << "Ignoring the download address" << info.downloadUrl() << ": http under an https update server";
        return {};
    }
    // The file name is cut from the raw text, so a query could supply it: "setup.exe?f=/b.exe"
    // would yield "b.exe".
    if (url.hasQuery() || url.hasFragment() || installerFileName(info.downloadUrl()).isEmpty()) {
        qCWarning(lcUpdater) << "Ignoring the download address" << info.downloadUrl() << ": not a plain installer file name";
        return {};
    }
    // The name is appended directly, so configPath has to end with a separator.
    const QString target = ConfigFile().configPath() + installerFileName(info.downloadUrl());
    // The name must not be one of the client's own files; only the pending installer may be there already.
    if (QFileInfo::exists(target) && target != clientSettings().value(updateAvailableC).toString()) {
        qCWarning(lcUpdater) << "Ignoring the download address" << info.downloadUrl() << ": its name is taken in the configuration folder";
        return {};
    }
    return target;
}

// Ends in UpToDate, NewVersionNoDownload, DownloadComplete, Downloading or DownloadFailed, so a
// finished check does not stay in CheckingServer.
void NSISUpdater::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 available = versionToNumber(info.version());
    qCInfo(lcUpdater) << "Version info arrived:"
                      << "Your version:" << currentVersionNumber() << "Available version:" << available << info.version()
                      << "Available version string:" << info.versionString() << "Web url:" << info.web()
                      << "Download url:" << info.downloadUrl();
    if (info.version().isEmpty()) {
        qCInfo(lcUpdater) << "No version information available at the moment";
        setDownloadState(UpToDate);
        return;
    }
    if (currentVersionNumber() >= available) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(UpToDate);
        return;
    }
    const QString target = info.downloadUrl().isEmpty() ? QString() : usableTargetFile(info);
    // A running download is dropped here, or its own outcome would later overwrite
    // NewVersionNoDownload.
    if (target.isEmpty()) {
        abortDownload();
        showNewVersionDialog(info);
        setDownloadState(NewVersionNoDownload);
        return;
    }
    _targetFile = target;
    // usableTargetFile lets an existing file through only if it is the recorded pending installer,
    // so it may be reused or replaced. It is reused only when it verifies against the .sig beside
    // it.
    if (QFileInfo::exists(_targetFile)) {
        if (verifies(_targetFile)) {
            abortDownload();
            setDownloadState(DownloadComplete);
            return;
        }
        qCInfo(lcUpdater) << "The pending installer" << _targetFile << "does not verify, downloading it again";
    }
    startDownload(QUrl(info.downloadUrl(), QUrl::TolerantMode));
}

void NSISUpdater::abortDownload()
{
    // A replaced download must write nothing more, neither its data nor its outcome.
    for (QNetworkReply *reply : {_downloadReply.data(), _signatureReply.data()}) {
        if (!reply)
            continue;
        // abort() emits finished, so the slots are disconnected first; otherwise
        // slotDownloadFinished would run in the middle of this loop and report DownloadFailed.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _downloadReply = nullptr;
    _signatureReply = nullptr;
    _downloadFile.reset();
}

void NSISUpdater::startDownload(const QUrl &url)
{
    abortDownload();
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/veldora-installer-XXXXXX"));
    // Resetting _downloadFile destroys this object and with it the file on disk, so a dropped
    // download leaves no partial file.
    file->setAutoRemove(true);
    if (!file->open()) {
        qCWarning(lcUpdater) << "Cannot make a temporary file for the download:" << file->errorString();
        setDownloadState(DownloadFailed);
        return;
    }
    _downloadFile = std::move(file);
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    _downloadReply = accessManager()->get(request);
    // The installer goes to disk as it arrives; the network layer holds no more than this of it.
    _downloadReply->setReadBufferSize(downloadBufferSize);
    connect(_downloadReply, &QIODevice::readyRead, this, &NSISUpdater::slotWriteFile);
    connect(_downloadReply, &QNetworkReply::finished, this, &NSISUpdater::slotDownloadFinished);
    setDownloadState(Downloading);
}

void NSISUpdater::slotWriteFile()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != _downloadReply || !_downloadFile || !_downloadFile->isOpen())
        return;
    const QByteArray data = reply->readAll();
    // A short write, as on a full disk, aborts the reply. That emits finished, and
    // slotDownloadFinished then reports the failure and resets the file, so nothing may use
    // _downloadFile after the abort.
    if (_downloadFile->write(data) != data.size()) {
        qCWarning(lcUpdater) << "Cannot write the download:" << _downloadFile->errorString();
        reply->abort();
    }
}

// Ends the installer's transfer and requests its signature. The state stays Downloading in
// between, until signatureArrived settles it.
void NSISUpdater::slotDownloadFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != _downloadReply)
        return;
    _downloadReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        failDownload(QStringLiteral("download of %1 failed: %2").arg(reply->url().toString(), reply->errorString()));
        return;
    }
    slotWriteFile();
    // close() returns no result, so the flush is where a late write error can still be caught.
    if (!_downloadFile || !_downloadFile->flush()) {
        failDownload(QStringLiteral("the download could not be written"));
        return;
    }
    _downloadFile->close();
    // Built from the address first asked for, not the one a redirect led to. A path
    // "/dl/setup.exe" becomes "/dl/setup.exe.sig".
    QUrl signatureUrl = reply->request().url();
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
    QNetworkRequest request(signatureUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    _signatureReply = accessManager()->get(request);
    // The raw pointer stays bound to this one reply even when _signatureReply changes, which lets
    // signatureArrived compare the two.
    QNetworkReply *signature = _signatureReply;
    // Aborting an oversized answer emits finished with an error, so it ends in signatureArrived as
    // a failed download.
    connect(signature, &QNetworkReply::downloadProgress, this, [signature](qint64 received, qint64) {
        if (received > InstallerVerifier::maxSignatureSize)
            signature->abort();
    });
    connect(signature, &QNetworkReply::finished, this, [this, signature] { signatureArrived(signature); });
}

// Callers clear their reply pointer first; this drops the temporary file and sets the state.
// backgroundCheckForUpdate starts a new check from DownloadFailed, so the download gets another
// chance.
void NSISUpdater::failDownload(const QString &reason)
{
    _downloadFile.reset();
    qCWarning(lcUpdater) << "The update could not be downloaded:" << reason;
    setDownloadState(DownloadFailed);
}

void NSISUpdater::signatureArrived(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != _signatureReply)
        return;
    _signatureReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        failDownload(QStringLiteral("no signature at %1: %2").arg(reply->url().toString(), reply->errorString()));
        return;
    }
    const QByteArray signature = reply->readAll();
    QString error;
    // Checked on the temporary file, before anything in the configuration folder changes: a bad
    // download leaves an earlier pending installer in place.
    if (!InstallerVerifier(Theme::instance()->updaterPublicKey()).verify(_downloadFile->fileName(), signature, &error)) {
        failDownload(QStringLiteral("the installer does not verify: %1").arg(error));
        return;
    }

    auto settings = clientSettings();
    const QString previous = settings.value(updateAvailableC).toString();
    // The setting is about to name the new file, after which nothing would lead back to an older
    // installer under another name.
    if (!previous.isEmpty() && QFileInfo::exists(previous)) {
        QFile::remove(previous);
        QFile::remove(previous + QStringLiteral(".sig"));
    }
    // QFile::copy does not overwrite, so the target has to be gone first.
    QFile::remove(_targetFile);
    QFile::remove(_targetFile + QStringLiteral(".sig"));
    QFile signatureFile(_targetFile + QStringLiteral(".sig"));
    // The chain stops at the first failure, so the signature is written only beside a complete
    // copy. verifies needs both files later.
    const bool copied = QFile::copy(_downloadFile->fileName(), _targetFile) && signatureFile.open(QIODevice::WriteOnly)
        && signatureFile.write(signature) == signature.size() && signatureFile.flush();
    signatureFile.close();
    _downloadFile.reset();
    if (!copied) {
        // An installer and signature are kept as a pair or not at all.
        QFile::remove(_targetFile);
        QFile::remove(_targetFile + QStringLiteral(".sig"));
        failDownload(QStringLiteral("the installer could not be copied to %1").arg(_targetFile));
        return;
    }
    setDownloadState(DownloadComplete);
    qCInfo(lcUpdater) << "Downloaded" << updateInfo().downloadUrl() << "to" << _targetFile;
    // handleStartup and slotStartInstaller work from these keys alone, as the feed's answer is not
    // kept across a restart. The last one also lets usableTargetFile recognise the file as the
    // updater's own.
    settings.setValue(updateTargetVersionC, updateInfo().version());
    settings.setValue(updateTargetVersionStringC, updateInfo().versionString());
    settings.setValue(updateAvailableC, _targetFile);
}

bool NSISUpdater::verifies(const QString &installer, QString *error) const
{
    return InstallerVerifier(Theme::instance()->updaterPublicKey()).verifyWithSignatureFile(installer, error);
}

// Decides at program start what becomes of a stored installer. When the recorded file no longer
// exists, it returns before looking at the attempt flag.
bool NSISUpdater::handleStartup()
{
    ConfigFile cfg;
    if (cfg.skipUpdateCheck() || !cfg.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping installation of update due to config settings";
        return false;
    }
    auto settings = clientSettings();
    const QString installer = settings.value(updateAvailableC).toString();
    if (installer.isEmpty() || !QFileInfo::exists(installer))
        return false;
    qCInfo(lcUpdater) << "An updater file is available";
    // With 2.0 running and 2.1 pending, the first start prompts and slotStartInstaller sets the
    // flag. If the next start runs 2.1, the update succeeded and is cleared; if it still runs 2.0,
    // the attempt failed.
    if (!settings.value(autoUpdateAttemptedC, false).toBool()) {
        qCInfo(lcUpdater) << "Triggering an update";
        return showInstallPrompt();
    }
    if (targetVersionReached()) {
        qCInfo(lcUpdater) << "The requested update attempt has succeeded" << currentVersionNumber();
        clearPendingUpdate();
        return false;
    }
    // The files and keys stay, so a later start can offer the same installer again.
    qCInfo(lcUpdater) << "The requested update attempt has failed" << settings.value(updateTargetVersionC).toString();
    showUpdateFailedDialog(settings.value(updateTargetVersionStringC).toString());
    return false;
}

// A version beyond the target counts too, as when the user installed a newer one by hand.
bool NSISUpdater::targetVersionReached() const
{
    return currentVersionNumber() >= versionToNumber(clientSettings().value(updateTargetVersionC).toString());
}

// The attempt flag goes with the rest, so the next downloaded update starts with the prompt and
// not the failure dialog.
void NSISUpdater::clearPendingUpdate()
{
    auto settings = clientSettings();
    const QString installer = settings.value(updateAvailableC).toString();
    if (!installer.isEmpty()) {
        QFile::remove(installer);
        QFile::remove(installer + QStringLiteral(".sig"));
    }
    settings.remove(updateAvailableC);
    settings.remove(updateTargetVersionC);
    settings.remove(updateTargetVersionStringC);
    settings.remove(autoUpdateAttemptedC);
}

void NSISUpdater::slotStartInstaller()
{
    auto settings = clientSettings();
    const QString installer = settings.value(updateAvailableC).toString();
    // Recorded and written to disk before the launch, since this process may end right after it.
    // It stays set when a step below fails, so the next start shows the failure dialog.
    settings.setValue(autoUpdateAttemptedC, true);
    settings.sync();
    qCInfo(lcUpdater) << "Running updater" << installer;

    // What runs was checked just now: the file may have changed since its download.
    QString error;
    const auto command = installerCommand(installer, ConfigFile().configPath() + QStringLiteral("msi.log"),
        QCoreApplication::applicationFilePath());
    if (!command) {
        qCWarning(lcUpdater) << "Not starting" << installer << ": not an installer";
        setDownloadState(DownloadFailed);
        return;
    }
    if (!verifies(installer, &error)) {
        qCWarning(lcUpdater) << "Not starting" << installer << ":" << error;
        setDownloadState(DownloadFailed);
        return;
    }
    // The client quits only once the installer has started; after a failed launch it keeps
    // running.
    if (!_launch(*command)) {
        qCWarning(lcUpdater) << "The installer" << installer << "did not start";
        setDownloadState(DownloadFailed);
        return;
    }
    _quit();
}

} // namespace TWC
