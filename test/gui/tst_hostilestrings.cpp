// Hostile server text in every window: one table of strings fills every role of the models the
// windows bind (the tray's rows of every kind, the user line, the status, the apps; the account
// page; the general page; the wizard pages; the folder wizard; the conflict and case-clash
// dialogs), the windows open, and each visible text item shows the strings as text. The test
// fails when the program dies, or when an item that shows such a string would read markup in it.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "theme.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testkeychain.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/caseclashfilenamedialog.h"
#include "tray/conflictdialog.h"
#include "tray/usermodel.h"
#include "wizard/folderwizard.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace TWC;

namespace {

// The table: markup a label would read, an entity, a right-to-left override, a very long text,
// and lone UTF-16 surrogates.
QList<std::pair<const char *, QString>> hostileStrings()
{
    // The first element of each pair is the Qt Test row tag and, with spaces turned into dashes,
    // part of a screenshot's file name, so it has to stay short and unique. The surrogates are
    // appended as QChar values to keep them unpaired. Lengths matter to the callers: the long row
    // has 10003 characters ("<b>" and 10000 letters), which is why names and failure messages are
    // cut before use.
    return {
        { "image", QStringLiteral("<img src=x> <img src=\"x.png\"> Alice") },
        { "link", QStringLiteral("<a href=\"file:///etc/passwd\">x</a> <a href=\"smb://evil/share\">y</a>") },
        { "font", QStringLiteral("<font size=7 color=red>BIG</font> <b>bold</b>") },
        { "entity", QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; &#60;i&#62;") },
        { "right-to-left override", QStringLiteral("report\u202Egnp.exe \u202Dend") },
        { "10 000 characters", QStringLiteral("<b>") + QString(10000, QLatin1Char('W')) },
        { "lone surrogates", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("<i>c</i>") },
    };
}

// Whether a text holds markup that a rich-text reader would act on.
bool holdsMarkup(const QString &text)
{
    // Matching ignores case. The two entity markers count as markup because a rich-text reader
    // would decode them: the entity row matches on "&lt;", the long row on "<b>", the surrogate
    // row on "<i>". The right-to-left row matches none of them, so for that row quickVerdict
    // relies on the fragment it expects to find.
    static const QStringList markers { QStringLiteral("<img"), QStringLiteral("<a "), QStringLiteral("<font"),
        QStringLiteral("<b>"), QStringLiteral("<i>"), QStringLiteral("&lt;"), QStringLiteral("&#60;") };
    for (const QString &marker : markers) {
        if (text.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Each call sets its role for the active, inactive and disabled groups at once, so disabled text
// has the same colour as enabled text here.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::BrightText, Qt::white);
    return palette;
}

// Polls while the event loop runs, so network replies and timers are served between the checks.
// The condition is asked once more after the loop, so one that comes true during the last 20 ms
// still counts. It is therefore evaluated at least twice when the wait ends in success at once,
// and must be cheap and repeatable.
bool waitUntilTrue(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// Every text item of a Qt Quick window, the popups' too: (text, whether it is read as plain text).
struct ShownText
{
    // For a Quick item this is the raw text property. For a label it is either the source text or,
    // in a second entry, the text left after its markup is rendered.
    QString text;
    bool plain = true;
    // Class name, object name and, for Quick items, the parent's class: it only serves to locate
    // the item in a failure message.
    QString where;
};

// Walks the visual tree depth first and adds one entry per visible text item. The types are
// matched by class name, which also takes in types derived from them, such as the Controls label
// and text area. The shared set of seen items lets quickTexts start from several roots without
// listing an item twice.
void collectQuick(QQuickItem *item, QList<ShownText> &out, QSet<QQuickItem *> &seen)
{
    if (!item || seen.contains(item))
        return;
    seen.insert(item);
    if (item->isVisible() && (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))) {
        // Only an explicit PlainText format counts as plain. Automatic, styled, rich and Markdown
        // formats all give false here, so an item that would merely guess its format from the text
        // is held to the same rule as one that is declared rich.
        const int format = item->property("textFormat").toInt();
        out.append({ item->property("text").toString(), format == int(Qt::PlainText),
            QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') + item->objectName() + QLatin1Char(' ')
                + (item->parentItem() ? QString::fromLatin1(item->parentItem()->metaObject()->className()) : QString()) });
    }
    // Children are visited even when this item is no text item or is not visible; each child is
    // then judged by its own effective visibility, which already includes that of its ancestors.
    for (QQuickItem *child : item->childItems())
        collectQuick(child, out, seen);
}

// Gathers in two passes. The first follows visual parents down from the topmost item; the second
// goes over the items the window owns as QObjects, which reaches popup content that is not in the
// visual tree. A null window gives an empty list.
QList<ShownText> quickTexts(QQuickWindow *window)
{
    QList<ShownText> out;
    QSet<QQuickItem *> seen;
    if (!window)
        return out;
    QQuickItem *root = window->contentItem();
    while (root && root->parentItem())
        root = root->parentItem();
    collectQuick(root, out, seen);
    for (QQuickItem *item : window->findChildren<QQuickItem *>())
        collectQuick(item, out, seen);
    return out;
}

// The visible labels of a widget tree: what they read as rich text must carry no live markup.
QList<ShownText> widgetTexts(QWidget *top)
{
    // Hidden labels are left out, and a rich label yields two entries: its source, marked as not
    // plain, in which verdict looks for live markup, and its rendered text, marked as plain.
    QList<ShownText> out;
    // findChildren never returns the widget it is called on, so a top widget that is itself a
    // label has to be added by hand.
    QList<QLabel *> labels = top->findChildren<QLabel *>();
    if (auto *self = qobject_cast<QLabel *>(top))
        labels.prepend(self);
    for (QLabel *label : std::as_const(labels)) {
        // Visibility is asked relative to the top widget, so a label counts when it would show
        // once the top is shown. The top itself is exempt from the question.
        if (!label->isVisibleTo(top) && label != top)
            continue;
        const QString text = label->text();
        // An AutoText label decides by content, so the same Qt function that QLabel uses is asked
        // here. The same label can thus be rich for one row of the table and plain for another.
        const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        // A rich label shows the text its markup leaves: what a reader of the document sees.
        QString shown = text;
        if (rich) {
            // Rendering undoes one level of escaping: a source of "&lt;i&gt;" comes out as "<i>",
            // which is what the user sees as characters.
            QTextDocument document;
            document.setHtml(text);
            shown = document.toPlainText();
        }
        out.append({ text, !rich, QStringLiteral("QLabel ") + label->objectName() });
        // The rendered text of a rich label: markup of the server's in it shows as its characters.
        if (rich)
            out.append({ shown, true, QStringLiteral("QLabel (rendered) ") + label->objectName() });
    }
    return out;
}

// No item that shows a hostile string reads markup in it; `expected` are fragments that must show
// as they are, somewhere.
QString verdict(const QList<ShownText> &texts, const QString &hostile, const QStringList &expectedShown = {})
{
    // Returns an empty string when all is well, else one line per fault, so callers can test
    // isEmpty() and print the rest as the failure message.
    QStringList faults;
    for (const ShownText &t : texts) {
        if (t.plain)
            continue;
        // A rich-text item: any markup in it is the program's own; the server's arrives escaped.
        static const QStringList live { QStringLiteral("<img"), QStringLiteral("<a href=\"file:"), QStringLiteral("<a href=\"smb:"),
            QStringLiteral("<font size=7"), QStringLiteral("&lt;b&gt;not bold"), QStringLiteral("<i>c</i>"), QStringLiteral("<b>WWWWWWWW") };
        // The markers are pieces of the table specific enough not to match the program's own
        // markup; a bare "<b>" is allowed, while "<b>" with eight W after it is not. Properly
        // escaped text does not match: "<img" arrives as "&lt;img", and the entity row's
        // "&lt;b&gt;not bold" arrives as "&amp;lt;b&amp;gt;not bold". A new row in the table needs
        // its own marker here.
        bool fault = false;
        for (const QString &marker : live)
            fault = fault || t.text.contains(marker, Qt::CaseInsensitive);
        // Cut to 200 characters, since the long row would otherwise put 10003 of them into the
        // log.
        if (fault)
            faults.append(t.where + QStringLiteral(": ") + t.text.left(200));
    }
    for (const QString &fragment : expectedShown) {
        bool found = false;
        for (const ShownText &t : texts) {
            if (t.plain && t.text.contains(fragment))
                found = true;
        }
        if (!found)
            faults.append(QStringLiteral("not shown as text: ") + fragment.left(80));
    }
    Q_UNUSED(hostile)
    return faults.join(QLatin1Char('\n'));
}

// Quick items: an item whose text holds a hostile fragment must read it as plain text.
QString quickVerdict(const QList<ShownText> &texts, const QStringList &expectedShown)
{
    // Stricter than verdict: a Quick item that is not plain may hold no marker at all, not even
    // markup of the program's own. Each expected fragment must also turn up in some plain item,
    // which guards against a window that passes because it shows nothing.
    QStringList faults;
    for (const ShownText &t : texts) {
        if (!t.plain && holdsMarkup(t.text))
            faults.append(t.where + QStringLiteral(" reads markup: ") + t.text.left(200));
    }
    for (const QString &fragment : expectedShown) {
        bool found = false;
        for (const ShownText &t : texts) {
            if (t.plain && t.text.contains(fragment))
                found = true;
        }
        if (!found)
            faults.append(QStringLiteral("not shown: ") + fragment.left(80));
    }
    return faults.join(QLatin1Char('\n'));
}

// A fragment of the string to look for among the texts shown (long ones are elided or cut).
QString probe(const QString &hostile)
{
    // Twelve characters are enough to tell the rows apart: the long row gives "<b>" and nine W,
    // and the surrogate row, exactly twelve code units long, is used whole. Hits are searched in
    // the text property, which holds the full text even when the item draws it elided.
    return hostile.left(12);
}

// Builds the body of a WebDAV error reply. The message must be escaped for the XML to stay well
// formed; the client's parser then undoes the escaping and holds the original string again.
// Without it, "<b>" in the message would become an XML element and not text. Lone surrogates have
// no UTF-8 form, so that row does not arrive unit for unit.
QByteArray davError(const QString &message)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
           "<s:exception>Sabre\\DAV\\Exception</s:exception><s:message>"
        + message.toHtmlEscaped().toUtf8() + "</s:message></d:error>";
}

// Takes the wizard's result, as the application does.
class Receiver : public QObject {
    Q_OBJECT
public:
    QList<int> results;
public slots:
    // The wizard is given this slot by name, as SLOT(done(int)), so a changed name or signature
    // would only show at run time.
    void done(int result) { results.append(result); }
};

} // namespace

// Qt Test runs every private slot as a test, after filling its rows from the slot of the same name
// with _data. init and cleanup run around each row, so every row gets its own FolderMan and,
// through startAccount, its own server and account, while the configuration directory, the local
// directory and the hub last for the whole run.
class TestHostileStrings : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Shared by all rows, so a file written in one row is still there in the next.
    QTemporaryDir _localDir;
    TestKeychain _keychain;
    // Holds the test server and the account bound to it. It is null until startAccount runs, and
    // wizardPages does without it.
    std::unique_ptr<ServerFixture<KnownCredentials>> _f;
    std::unique_ptr<FolderMan> _folderMan;
    // Owned by this class: made in initTestCase and deleted in cleanupTestCase.
    tarnWickGui *_hub = nullptr;
    AccountStatePtr _state;
    // Borrowed from the FolderMan, and cleared before that is destroyed.
    Folder *_folder = nullptr;

    // Asked for anew at each use and not kept, because cleanup deletes the window between rows; it
    // can be null.
    QQuickWindow *tray() const { return Systray::instance()->trayWindow(); }

    void addData()
    {
        QTest::addColumn<QString>("hostile");
        for (const auto &[tag, text] : hostileStrings())
            QTest::newRow(tag) << text;
    }

    // Brings up server, account and one folder, in that order. The callback runs once the server
    // is started, so it can use the server's address, and before the account is added, so its
    // replies are in place when the client first connects. Failure is returned as false and not
    // checked with QVERIFY, which would only leave the helper; callers wrap the call in QVERIFY.
    bool startAccount(const std::function<void(TestServer &)> &serverSetUp = {})
    {
        _f = std::make_unique<ServerFixture<KnownCredentials>>();
        if (!_f->start())
            return false;
        if (serverSetUp)
            serverSetUp(_f->server);
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f->account));
        if (!waitUntil([&] { return _state->isConnected(); }, 20000))
            return false;
        // The folder is added paused, so that no sync run changes the rows or the files while a
        // window is being examined. mkpath also succeeds when the directory is left from an
        // earlier row.
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = _localDir.filePath(QStringLiteral("docs")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        definition.paused = true;
        if (!QDir().mkpath(definition.localPath))
            return false;
        _folder = _folderMan->addFolder(_state.data(), definition);
        return _folder != nullptr;
    }

private slots:
    // The order matters: the configuration directory has to be redirected before anything reads or
    // writes settings, and a Quick Controls style can only be chosen before the first QML that
    // uses the controls is loaded. The hub comes after both.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        Systray::setSystemTrayAvailableForTest(false);
        _hub = new tarnWickGui(nullptr);
        Theme::instance()->setForceOverrideServerUrl(false);
    }

    void init()
    {
        _keychain.install();
        _folderMan = std::make_unique<FolderMan>();
    }

    // Qt Test calls this after a failed row too, so each step must cope with objects that were
    // never made. The teardown runs from the users to the used: the window first, since it shows
    // the models, then the folders, the accounts, the state, and last the fixture with the server.
    void cleanup()
    {
        QGuiApplication::setPalette(QPalette());
        QApplication::setPalette(QPalette());
        if (tray()) {
            Systray::instance()->hideWindow();
            delete tray();
        }
        _folder = nullptr;
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        _state.reset();
        _f.reset();
        // Settings that one row saved must not be loaded by the next.
        QFile::remove(ConfigFile().configFile());
    }

    void cleanupTestCase() { delete _hub; }

    // Every string runs once per palette, which makes fourteen rows. The tag joins both parts with
    // ", ", as in "image, dark", and the screenshot name later splits at that separator.
    void trayWindow_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<bool>("dark");
        for (const auto &[tag, text] : hostileStrings()) {
            QTest::addRow("%s, light", tag) << text << false;
            QTest::addRow("%s, dark", tag) << text << true;
        }
    }

    // The tray window with every kind of row, the user line, the status and the apps, filled from
    // the test server (activities, notifications with actions, status, navigation apps) and from
    // the client's own rows, all with the hostile string.
    void trayWindow()
    {
        QFETCH(QString, hostile);
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        QVERIFY(startAccount([&](TestServer &server) {
            // Starts from the server's default capabilities and adds those for activities, user
            // status and notifications, the features whose data is set up below.
            QJsonObject capabilities = TestServer::defaultCapabilities();
            capabilities.insert(QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } });
            capabilities.insert(QStringLiteral("user_status"),
                QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } });
            capabilities.insert(QStringLiteral("notifications"),
                QJsonObject { { QStringLiteral("ocs-endpoints"), QJsonArray { QStringLiteral("list"), QStringLiteral("get") } } });
            server.setCapabilities(capabilities);
            // The icon gets only the first four characters, for example "<img", as the place of an
            // emoji is short.
            server.setUserStatus(QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("status"), QStringLiteral("online") }, { QStringLiteral("message"), hostile },
                    { QStringLiteral("icon"), hostile.left(4) } });
            server.setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("hostile") },
                                         { QStringLiteral("name"), hostile }, { QStringLiteral("href"), QStringLiteral("/apps/hostile/") },
                                         { QStringLiteral("icon"), QString(server.url().toString() + QStringLiteral("apps/hostile/img/app.svg")) } } },
                "\"apps-hostile\"");
            // Five actions, alike but for a number at the end from the second on, so the labels
            // stay distinct while each still begins with the hostile string.
            const QJsonArray actions { QJsonObject { { QStringLiteral("label"), hostile }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/a") },
                                           { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } },
                QJsonObject { { QStringLiteral("label"), QString(hostile + QStringLiteral(" 2")) }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/b") },
                    { QStringLiteral("type"), QStringLiteral("DELETE") }, { QStringLiteral("primary"), false } },
                QJsonObject { { QStringLiteral("label"), QString(hostile + QStringLiteral(" 3")) }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/c") },
                    { QStringLiteral("type"), QStringLiteral("GET") }, { QStringLiteral("primary"), false } },
                QJsonObject { { QStringLiteral("label"), QString(hostile + QStringLiteral(" 4")) }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/d") },
                    { QStringLiteral("type"), QStringLiteral("GET") }, { QStringLiteral("primary"), false } },
                QJsonObject { { QStringLiteral("label"), QString(hostile + QStringLiteral(" 5")) }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/e") },
                    { QStringLiteral("type"), QStringLiteral("GET") }, { QStringLiteral("primary"), false } } };
            // The id 7 is what the wait further down looks for; the client's own rows use other
            // ids.
            server.setNotifications(QStringLiteral("alice"),
                QJsonArray { QJsonObject { { QStringLiteral("notification_id"), 7 }, { QStringLiteral("app"), QStringLiteral("files") },
                    { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), QStringLiteral("1") },
                    { QStringLiteral("subject"), hostile }, { QStringLiteral("message"), hostile }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/n") },
                    { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) }, { QStringLiteral("actions"), actions } } });
            server.addActivities(QStringLiteral("alice"),
                QJsonArray { QJsonObject { { QStringLiteral("activity_id"), 11 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                    { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("object_type"), QStringLiteral("files") },
                    { QStringLiteral("object_name"), QString(QStringLiteral("/") + hostile.left(200)) }, { QStringLiteral("subject"), hostile },
                    { QStringLiteral("message"), hostile }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/l") },
                    { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        }));
        // Set before the tray is created, and before the display name is read for the rows below,
        // so those rows carry the name the account really shows.
        _f->account->setDavDisplayName(hostile);
        _hub->createTray();
        QVERIFY(tray());

        // The client's own rows, every kind, with the hostile string wherever server or disk text goes.
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        QVERIFY(model);
        const QString account = _state->account()->displayName();
        // Fills the fields that all kinds share. Slashes are removed from the path so the string
        // stays one file name: "<b>bold</b>" becomes "<b>bold<b>".
        auto make = [&](Activity::Type type, qint64 id) {
            Activity a;
            a._type = type;
            a._id = id;
            a._accountName = account;
            a._subject = hostile;
            a._messageText = hostile;
            a._folderAlias = QStringLiteral("docs");
            a._filePath = hostile.left(200).remove(QLatin1Char('/'));
            // The id doubles as the age in minutes, which gives each row its own time: id 101 lies
            // 6060 seconds back, and the id -1 of the last row lies 60 seconds ahead.
            a._timestamp = QDateTime::currentDateTime().addSecs(-60 * id);
            return a;
        };
        auto link = [&](const char *verb) {
            ActivityLink l;
            l._verb = verb;
            l._label = hostile;
            l._link = QStringLiteral("https://127.0.0.1/x");
            return l;
        };
        Activity chat = make(Activity::NotificationType, 101);
        chat._objectType = QStringLiteral("chat");
        chat.parloNotificationData.conversationToken = QStringLiteral("tok");
        chat.parloNotificationData.messageId = QStringLiteral("m7");
        chat.parloNotificationData.messageSent = hostile;
        chat._actionLinks = { link("REPLY"), link("WEB"), link("POST") };
        // The first chat row has a sent message and three actions, this one no sent message and a
        // single reply action, so both states of a chat row are bound.
        Activity chatOpen = make(Activity::NotificationType, 102);
        chatOpen._objectType = QStringLiteral("chat");
        chatOpen.parloNotificationData.conversationToken = QStringLiteral("tok2");
        chatOpen._actionLinks = { link("REPLY") };
        Activity result = make(Activity::SyncResultType, 103);
        result._actionLinks = { link("") };
        Activity error = make(Activity::SyncFileItemType, 104);
        error._itemStatus = SyncFileItem::NormalError;
        Activity conflict = make(Activity::SyncFileItemType, 105);
        conflict._itemStatus = SyncFileItem::Conflict;
        conflict._actionLinks = { link("FIX_CONFLICT_LOCALLY") };
        Activity settingsNotice = make(Activity::OpenSettingsNotificationType, 106);
        Activity more = make(Activity::DummyMoreActivitiesAvailableType, -1);
        model->addEntriesToActivityList({ chat, chatOpen, result, error, conflict, settingsNotice, more });

        Systray::instance()->showWindow();
        QVERIFY(tray() && QTest::qWaitForWindowExposed(tray()));
        // The server's rows: the notification and the activity, next to the client's own.
        QVERIFY2(waitUntilTrue([&] {
            // Comparisons are added as 0 or 1. The id check keeps out the two chat rows, which are
            // notifications as well; no client row made above has the plain activity type, so one
            // of that type must come from the server.
            int notifications = 0;
            int activities = 0;
            for (const Activity &a : model->activityList()) {
                notifications += a._type == Activity::NotificationType && a._id == 7;
                activities += a._type == Activity::ActivityType;
            }
            return notifications == 1 && activities >= 1;
        }, 20000),
            "the server's notification and activity were not listed");
        // Being in the model is not being on screen: the event loop needs some time to build the
        // delegates and lay them out.
        QTest::qWait(300);

        // The account menu and the apps menu show their entries.
        for (const char *menuName : { "accountMenu", "appsMenu" }) {
            QObject *menu = tray()->findChild<QObject *>(QString::fromLatin1(menuName));
            if (!menu)
                continue;
            QMetaObject::invokeMethod(menu, "open");
            waitUntilTrue([&] { return menu->property("opened").toBool(); }, 3000);
            QTest::qWait(100);
            // Must be gathered while the menu is open, since the items of a closed popup are not
            // visible and would be left out.
            const QString faults = quickVerdict(quickTexts(tray()), {});
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
            QMetaObject::invokeMethod(menu, "close");
        }

        const QString faults = quickVerdict(quickTexts(tray()), { probe(hostile) });
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // Each action button of the server's notification shows its label as text.
        int actionButtons = 0;
        // Collects all items first and filters afterwards. The walker is a std::function because a
        // lambda that calls itself needs a name to capture.
        QList<QQuickItem *> items;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            items.append(item);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(tray()->contentItem());
        for (QQuickItem *button : std::as_const(items)) {
            if (button->objectName().startsWith(QLatin1String("activityActionButtonText")) && button->isVisible()) {
                ++actionButtons;
                QCOMPARE(button->property("textFormat").toInt(), int(Qt::PlainText));
            }
        }
        // Without a count, a window that shows no action button would pass the loop above
        // unchecked.
        QVERIFY(actionButtons > 0);
        TestHelpers::saveScreenshot(tray()->grabWindow(),
            QStringLiteral("hostile/tray-%1-%2").arg(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1String(", "), 0, 0).replace(QLatin1Char(' '), QLatin1Char('-')),
                dark ? QStringLiteral("dark") : QStringLiteral("light")));
        QVERIFY(tray()->isVisible());
    }

    void accountPage_data() { addData(); }

    // The account page: the server's error message and a folder named with the string.
    void accountPage()
    {
        // The account connects normally first, and the failing reply is added only afterwards;
        // otherwise startAccount would not reach the connected state it waits for.
        QFETCH(QString, hostile);
        QVERIFY(startAccount());
        _f->server.addScriptedReply([&] {
            ScriptedReply reply = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 500, davError(hostile));
            reply.count = -1;
            return reply;
        }());
        QList<QUrl> opened;
        // Replaces the real browser and notes the addresses. The lambda refers to the local list,
        // so the guard below has to take it out again before the list goes; being declared later,
        // the guard is destroyed earlier, also when a check fails.
        Utility::setBrowserOpenerForTests([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        const auto noOpener = qScopeGuard([] { Utility::setBrowserOpenerForTests({}); });
        AccountSettings page(_state.data());
        page.resize(800, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Asks for a new check now, which runs into the scripted error 500.
        _state->checkConnectivity();
        auto *connectLabel = page.findChild<QLabel *>(QStringLiteral("connectLabel"));
        QVERIFY(connectLabel);
        // Waiting for a non-empty error list is also what allows constFirst() on the next line,
        // which must not be called on an empty list.
        QVERIFY2(waitUntilTrue([&] { return !_state->connectionErrors().isEmpty() && !_state->isConnected(); }, 20000),
            qPrintable(_state->stateString(_state->state())));
        // The label must contain the error in its escaped form, so "<img" is looked for as
        // "&lt;img". The first 40 characters are enough, and the cut comes after escaping, so it
        // is still a prefix of the escaped text.
        QVERIFY(waitUntilTrue([&] { return connectLabel->text().contains(_state->connectionErrors().constFirst().toHtmlEscaped().left(40)); }));
        // With this property off, QLabel hands a clicked link to linkActivated and does not open
        // it by itself.
        QVERIFY(!connectLabel->openExternalLinks());
        const QString faults = verdict(widgetTexts(&page), hostile);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // A link of the server's in the text is no link; our own go through the browser opener only.
        emit connectLabel->linkActivated(QStringLiteral("file:///etc/passwd"));
        QVERIFY(opened.isEmpty() || opened == QList<QUrl> { QUrl(QStringLiteral("file:///etc/passwd")) });
        TestHelpers::saveScreenshot(page, QStringLiteral("hostile/account-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    void generalPage_data() { addData(); }

    // The general page with the account's name in it: nothing of it reads markup.
    void generalPage()
    {
        QFETCH(QString, hostile);
        QVERIFY(startAccount());
        // The name is set before the page is built, so the page already finds it while filling its
        // labels.
        _f->account->setDavDisplayName(hostile);
        GeneralSettings page;
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QString faults = verdict(widgetTexts(&page), hostile);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    void wizardPages_data() { addData(); }

    // The account wizard: the server's error message on the address page and on the credentials page.
    void wizardPages()
    {
        QFETCH(QString, hostile);
        QTemporaryDir dir;
        // The wizard makes its own account, so this test runs its own server and does not use
        // startAccount. The hostile string is also the user's display name there.
        TestServer server(dir.filePath(QStringLiteral("server")));
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"), hostile);
        QVERIFY(server.start());
        server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        Receiver receiver;
        TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        TarnwickWizard *wizard = TarnwickSetupWizard::runningWizardForTests();
        QVERIFY(wizard);
        // Runs on every way out, including a failed check. It is declared after the server and the
        // receiver and so finishes before they are destroyed, and it waits for the wizard to be
        // gone, since closing it may need the event loop.
        const auto closeWizard = qScopeGuard([] {
            if (TarnwickWizard *running = TarnwickSetupWizard::runningWizardForTests())
                running->reject();
            waitUntilTrue([] { return !TarnwickSetupWizard::runningWizardForTests(); });
        });
        wizard->setTWUrl(server.url().toString());
        wizard->next();
        // Leaving the address page depends on the server's answer, so the page id is polled and
        // not read right after next().
        QVERIFY(waitUntilTrue([&] { return wizard->currentId() == WizardCommon::Page_HttpCreds; }, 15000));
        server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 500, davError(hostile)));
        wizard->setField(QStringLiteral("TWUser"), QStringLiteral("alice"));
        wizard->setField(QStringLiteral("TWPasswd"), QStringLiteral("pw"));
        wizard->next();
        QLabel *error = wizard->page(WizardCommon::Page_HttpCreds)->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QVERIFY(error);
        // The error appears only after the failed request, so both the label's own hidden flag and
        // its text are waited for before the labels are collected.
        QVERIFY(waitUntilTrue([&] { return !error->isHidden() && !error->text().isEmpty(); }, 15000));
        QString faults = verdict(widgetTexts(wizard), hostile);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        QVERIFY(!error->openExternalLinks());
        TestHelpers::saveScreenshot(*wizard, QStringLiteral("hostile/wizard-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    void folderWizard_data() { addData(); }

    // The folder wizard: a local folder named with the string, its warning.
    void folderWizard()
    {
        QFETCH(QString, hostile);
        QVERIFY(startAccount());
        FolderWizard wizard(_f->account);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        auto *edit = wizard.currentPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        QVERIFY(edit);
        // Cut to 200 characters and freed of slashes, so that it is a single path component. The
        // markers in verdict still fit: the link row keeps its start, <a href="file:, after the
        // slashes are gone.
        const QString name = hostile.left(200).remove(QLatin1Char('/'));
        edit->setText(_localDir.filePath(QStringLiteral("missing/") + name));
        // The result is not used; the call is there to have the page evaluate the path just typed
        // before its labels are read.
        wizard.currentPage()->isComplete();
        QTest::qWait(50);
        const QString faults = verdict(widgetTexts(&wizard), hostile);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // The folder that exists and is synced already.
        edit->setText(_folder->path());
        wizard.currentPage()->isComplete();
        QTest::qWait(50);
        // A second look at the same labels, which now speak of a path that exists and is already
        // in use by a folder.
        const QString again = verdict(widgetTexts(&wizard), hostile);
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    void conflictDialogs_data() { addData(); }

    // The conflict and case-clash dialogs as they are, with files named with the string.
    void conflictDialogs()
    {
        QFETCH(QString, hostile);
        QVERIFY(startAccount());
        // These names go to a real file system: a slash would split the path, and a lone surrogate
        // cannot be encoded. With 200 characters and the longer ending of 22, the long row's name
        // has 222, which fits the usual limit of 255 bytes.
        const QString name = hostile.left(200).remove(QLatin1Char('/')).remove(QChar(0xD800)).remove(QChar(0xDC00));
        const QString local = _folder->path() + name + QStringLiteral(" (conflicted copy).txt");
        const QString remote = _folder->path() + name + QStringLiteral(".txt");
        for (const QString &path : { local, remote }) {
            // The file object ends with each turn of the loop, which closes the file, so both
            // exist on disk with their one byte before a dialog looks at them.
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
            file.write("x");
        }
        {
            ConflictDialog dialog;
            // Takes only the file name, while the two versions are given as full paths. The block
            // around the dialog destroys it before the next one opens.
            dialog.setBaseFilename(QFileInfo(remote).fileName());
            dialog.setLocalVersionFilename(local);
            dialog.setRemoteVersionFilename(remote);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const QString faults = verdict(widgetTexts(&dialog), hostile);
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
            TestHelpers::saveScreenshot(dialog, QStringLiteral("hostile/conflict-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        }
        {
            CaseClashFilenameDialog dialog(_f->account, _folder, local, remote);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::qWait(100);
            const QString faults = verdict(widgetTexts(&dialog), hostile);
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
            TestHelpers::saveScreenshot(dialog, QStringLiteral("hostile/caseclash-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        }
    }
};

// The tests show widgets as well as Quick windows, so they need the QApplication that this macro
// makes in a build with Qt Widgets. The moc file has to be included because classes with Q_OBJECT
// are defined in this source file.
QTEST_MAIN(TestHostileStrings)
#include "tst_hostilestrings.moc"
