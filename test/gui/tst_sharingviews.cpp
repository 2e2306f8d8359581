// Runs the QML tests of the sharing views (test/gui/sharingqml) with the program's module, the Fusion
// style, and a real share model: a folder synced from the test server on loopback, its request log
// and its controls reached through the context object "fixture".
#include "accountmanager.h"
#include "configfile.h"
#include "filedetails/sharee.h"
#include "folderfixture.h"
#include "screenshot.h"
#include "tarnwickgui.h"
#include "testfiles.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQuickTest>

using namespace TWC;

namespace {
const QByteArray sharesApi = "/ocs/v2.php/apps/files_sharing/api/v1/shares";
}

// What the QML tests reach of the server and the machine.
class SharingFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *accountState READ accountState CONSTANT)
    Q_PROPERTY(QString serverUrl READ serverUrl CONSTANT)

public:
    FolderFixture f;
    AccountState *state = nullptr;

    QObject *accountState() const { return state; }
    QString serverUrl() const { return f.server.server.url().toString(QUrl::StripTrailingSlash); }

    bool start()
    {
        if (!f.start())
            return false;
        state = AccountManager::instance()->addAccount(f.server.account);
        state->setState(AccountState::Connected);
        setSharingCapabilities({});
        FolderDefinition def = f.definition();
        if (!f.add(def))
            return false;
        f.folderMan->setSyncEnabled(false);
        return addItem(QStringLiteral("report.txt"), "00000101inst", false) && addItem(QStringLiteral("Photos"), "00000102inst", true)
            && addItem(QStringLiteral("vault.bin"), "00000103inst", false) && encrypt(QStringLiteral("vault.bin"));
    }

    // The item's journal row as an encrypted file's.
    bool encrypt(const QString &relative)
    {
        SyncJournalFileRecord record;
        if (!f.current->journalDb().getFileRecord(relative, &record) || !record.isValid())
            return false;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        record._e2eMangledName = "a1b2c3";
        return bool(f.current->journalDb().setFileRecord(record));
    }

    bool addItem(const QString &relative, const QByteArray &fileId, bool folder)
    {
        const QString serverPath = f.server.server.localPath(QStringLiteral("alice/") + relative);
        if (folder) {
            if (!QDir().mkpath(f.local(relative)) || !QDir().mkpath(serverPath))
                return false;
        } else if (!TestFiles::writeFile(f.local(relative), "content") || !TestFiles::writeFile(serverPath, "content")) {
            return false;
        }
        return FolderFixture::setRecord(*f.current, relative, fileId, {}, folder ? ItemTypeDirectory : ItemTypeFile);
    }

    // The sharing capabilities: all on, with these entries of "files_sharing" added or replaced.
    Q_INVOKABLE void setSharingCapabilities(const QVariantMap &sharing)
    {
        QJsonObject files{ { "api_enabled", true }, { "default_permissions", 31 }, { "resharing", true },
            { "public", QJsonObject{ { "enabled", true } } } };
        for (auto it = sharing.cbegin(); it != sharing.cend(); ++it)
            files.insert(it.key(), QJsonValue::fromVariant(it.value()));
        state->account()->setCapabilities(capabilitiesWith({ { "files_sharing", files } }));
    }

    Q_INVOKABLE QString localPath(const QString &relative) const { return f.local(relative); }

    // Shares of alice's item, as the server stores them; every other share goes.
    Q_INVOKABLE void setShares(const QVariantList &shares)
    {
        f.server.server.clearShares();
        f.server.server.addShares(QJsonArray::fromVariantList(shares));
    }

    // What PROPFIND answers as the item's share permissions; empty for the server's default.
    Q_INVOKABLE void setSharePermissions(const QString &relative, const QString &permissions)
    {
        f.server.server.setSharePermissions(QStringLiteral("alice/") + relative, permissions);
    }

    Q_INVOKABLE void setLinkPasswordRequired(bool required)
    {
        ShareFaults faults;
        faults.linkPasswordRequired = required;
        f.server.server.setShareFaults(faults);
    }

    Q_INVOKABLE void setRefusedFields(const QStringList &fields)
    {
        ShareFaults faults;
        faults.refusedFields = fields;
        f.server.server.setShareFaults(faults);
    }

    // One user the sharee search finds, whose search answer waits this long.
    Q_INVOKABLE void setSlowSharee(const QString &shareWith, int delayMs)
    {
        f.server.server.setShareeDirectory(QJsonArray{ QJsonObject{ { "label", shareWith }, { "shareWith", shareWith }, { "shareType", 0 } } });
        f.server.server.setShareeDelay(shareWith, delayMs);
    }

    Q_INVOKABLE void clearRequests() { f.server.server.clearRequests(); }

    // The changes sent to the sharing API ("POST", "PUT", "DELETE"), each as its form fields.
    Q_INVOKABLE QVariantList shareChanges(const QString &method) const
    {
        QVariantList changes;
        for (const LoggedRequest &r : requestsBelow(f.server.server, sharesApi)) {
            if (r.method != method.toLatin1())
                continue;
            QVariantMap fields;
            const QMap<QString, QString> form = decodedForm(r.body);
            for (auto it = form.cbegin(); it != form.cend(); ++it)
                fields.insert(it.key(), it.value());
            fields.insert(QStringLiteral("target"), QString::fromUtf8(r.target));
            changes.append(fields);
        }
        return changes;
    }

    Q_INVOKABLE QVariant sharee(const QString &shareWith, const QString &displayName, int type) const
    {
        return QVariant::fromValue(ShareePtr(new Sharee(shareWith, displayName, Sharee::Type(type))));
    }

    // A square avatar of one colour for the user, as the server's avatar path serves it.
    Q_INVOKABLE void setAvatar(const QString &user, const QColor &color)
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(color);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        f.server.server.setAvatar(user, png);
    }

    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void clearClipboard() const { QGuiApplication::clipboard()->clear(); }

    Q_INVOKABLE void setDarkPalette(bool dark) const
    {
        QGuiApplication::setPalette(dark ? TestHelpers::darkWidgetPalette() : QPalette());
    }

    // The whole window the item is in, as build/screenshots/filedetails/<name>.png.
    Q_INVOKABLE bool screenshot(QQuickItem *item, const QString &name) const
    {
        return item && item->window()
            && !TestHelpers::saveScreenshot(item->window()->grabWindow(), QStringLiteral("filedetails/") + name).isEmpty();
    }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(_fixture.start());
        // The hub registers the module, as in the program.
        _hub = new tarnWickGui(nullptr);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &_fixture);
    }

    void cleanupTestCase() { delete _hub; }

private:
    QTemporaryDir _confDir;
    SharingFixture _fixture;
    tarnWickGui *_hub = nullptr;
};

// The tray icon the hub makes is a widget: a QApplication, where QuickTest would make a QGuiApplication.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "tst_sharingviews", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_sharingviews.moc"
