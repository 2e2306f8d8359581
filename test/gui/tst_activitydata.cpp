// The activity record: reading the server's activity objects, resolving their links and the
// file-type icons of previews.
#include "account.h"
#include "tray/activitydata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace TWC;

// Feeds small JSON objects through Activity::fromJson and ActivityLink::fromJson and compares the
// fields they fill. Both report trouble through an optional fault string: it stays empty when the
// input is accepted and names the offending key when it is not. Qt Test runs a slot once for each
// row of its matching _data slot, where the column names and types must agree with what the slot
// fetches. The two helpers, parse and makeAccount, build fresh input for each case, so no case
// depends on another. The link and icon functions are also called directly, without a record
// around them.
Q_DECLARE_METATYPE(QJsonObject)

namespace {

// JSON written with single quotes, which read more easily in C++ strings.
QJsonObject parse(QByteArray json)
{
    // Each apostrophe in the text is replaced, even inside a value, so test strings cannot contain
    // one: it would end the JSON string early.
    json.replace('\'', '"');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Aborts the whole run. Otherwise a typo would yield an empty object, and a case that expects
    // default values could pass by accident.
    if (error.error != QJsonParseError::NoError)
        qFatal("test JSON does not parse: %s", qPrintable(error.errorString()));
    // A top-level array parses without error but gives an empty object here, so the text passed in
    // must be a JSON object.
    return document.object();
}

// The expected values rely on these settings. The port 8443 and the path /nc show which parts of
// the account address end up in a result: resolved links keep the port but drop /nc, while
// file-type icons keep both. The user name decides which file activities count as the user's own.
AccountPtr makeAccount()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.org:8443/nc")));
    account->setDavUser(QStringLiteral("alice"));
    account->setDavDisplayName(QStringLiteral("Alice"));
    return account;
}

// A key that is absent gives an invalid QVariant, which converts to a default parameter with an
// empty name. An empty result therefore does not tell a missing entry from an unnamed one, and the
// caller has to check contains() as well.
QString richName(const Activity &activity, const QString &key)
{
    return activity.subjectRichParameters.value(key).value<Activity::RichSubjectParameter>().name;
}

} // namespace

// Qt Test finds the private slots through the meta-object. The class has no fields and no init or
// cleanup slots, so a single slot can be run alone.
class TestActivityData : public QObject {
    Q_OBJECT

private slots:
    // Reads one richly filled object. Relative and absolute links, string and numeric ids, and a
    // complete and a sparse action stand side by side, so that each form is checked next to its
    // counterpart.
    void readsEveryField()
    {
        const AccountPtr account = makeAccount();
        QString fault;
        const Activity a = Activity::fromJson(parse("{"
            "'activity_id': 9007199254740000, 'type': 'file_created', 'user': 'alice',"
            "'object_type': 'files', 'object_id': 17, 'object_name': '/Docs/a.txt',"
            "'subject': 'You created a.txt', 'message': 'note',"
            "'link': '/index.php/apps/files/?dir=/Docs', 'datetime': '2026-12-01T10:20:30+00:00',"
            "'icon': 'https://cloud.example.org:8443/apps/files/img/add-color.svg',"
            "'objects': {'17': '/Docs/a.txt', '18': '/Docs/b.txt'},"
            "'subject_rich': ['You created {file} and {file} in {dir}',"
                "{'file': {'type': 'file', 'id': '17', 'name': 'a.txt', 'path': 'Docs/a.txt', 'link': '/f/17'},"
                 "'dir': {'type': 'file', 'id': 5, 'name': 'Docs', 'link': 'https://other.example/x'}}],"
            "'actions': [{'label': 'Open%20it', 'link': 'https://cloud.example.org/x', 'type': 'WEB', 'primary': true},"
                        "{'label': 'Later', 'link': '/y', 'type': 'POST'}]"
        "}"),
            account, &fault);
        // Checked before the fields, so that a rejected object shows its fault text instead of a
        // puzzling mismatch further down.
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(a._type, Activity::ActivityType);
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53 =
        // 9007199254740992. This id lies just below that and must arrive unchanged; passing
        // through a 32-bit integer would destroy it.
        QCOMPARE(a._id, Q_INT64_C(9007199254740000));
        QCOMPARE(a._eventType, QStringLiteral("file_created"));
        QCOMPARE(a._objectId, 17);
        QCOMPARE(a._objectName, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(a._filePath, a._objectName);
        // Compared with what the account itself reports, so the test does not fix the form of the
        // display name.
        QCOMPARE(a._accountName, account->displayName());
        QCOMPARE(a._messageText, QStringLiteral("note"));
        // The link starts with a slash, so it replaces the account's whole path: scheme, host and
        // port are taken over, /nc is not.
        QCOMPARE(a._linkUrl, QUrl(QStringLiteral("https://cloud.example.org:8443/index.php/apps/files/?dir=/Docs")));
        // QDateTime compares instants, so what matters is that the +00:00 offset was honoured and
        // not read as local time.
        QCOMPARE(a._timestamp, QDateTime(QDate(2026, 12, 1), QTime(10, 20, 30), Qt::UTC));
        QVERIFY(a._isCurrentUserFileActivity);
        // The 'objects' value has two entries. With a single entry the flag stays false, as a row
        // of edgeCases shows.
        QVERIFY(a._hasSeveralObjects);
        // Without previews the icon stays as sent.
        QCOMPARE(a._iconSource, QStringLiteral("https://cloud.example.org:8443/apps/files/img/add-color.svg"));
        QCOMPARE(a._subjectTemplate, QStringLiteral("You created {file} and {file} in {dir}"));
        // {file} occurs twice in the template and both places are filled from the one parameter.
        // The template itself is kept unfilled in _subjectTemplate.
        QCOMPARE(a._subjectText, QStringLiteral("You created a.txt and a.txt in Docs"));
        // The parameters are stored as QVariants under the placeholder name without its braces,
        // hence the conversion back to the parameter type.
        const auto file = a.subjectRichParameters.value(QStringLiteral("file")).value<Activity::RichSubjectParameter>();
        QCOMPARE(file.path, QStringLiteral("Docs/a.txt"));
        QCOMPARE(file.link, QUrl(QStringLiteral("https://cloud.example.org:8443/f/17")));
        const auto dir = a.subjectRichParameters.value(QStringLiteral("dir")).value<Activity::RichSubjectParameter>();
        // The id arrives as the number 5 here and as the string '17' for the file. Both forms are
        // accepted and kept as text.
        QCOMPARE(dir.id, QStringLiteral("5"));
        QCOMPARE(dir.path, QString());
        // An absolute link to another host is left alone and does not receive the account's port.
        QCOMPARE(dir.link, QUrl(QStringLiteral("https://other.example/x")));
        QCOMPARE(a._actionLinks.size(), 2);
        // Labels are percent-decoded, so Open%20it becomes Open it.
        QCOMPARE(a._actionLinks.at(0)._label, QStringLiteral("Open it"));
        QCOMPARE(a._actionLinks.at(0)._verb, QByteArray("WEB"));
        QVERIFY(a._actionLinks.at(0)._primary);
        // The second action has no 'primary' key, which reads as false and is not a fault.
        QVERIFY(!a._actionLinks.at(1)._primary);
        QVERIFY(a._actionLinks.at(1)._imageSource.isEmpty());
    }

    // Unusual input that must still be accepted. Every row fills all four expected columns, so it
    // also shows which fields stay empty: a QString() there is a check, not a gap.
    void edgeCases_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("subjectText");
        QTest::addColumn<QString>("linkUrl");
        QTest::addColumn<QString>("iconSource");
        QTest::addColumn<bool>("hasSeveralObjects");

        // The expected text is empty, not 'plain': _subjectText comes from the rich template,
        // which needs its second element, and the plain subject is not copied into it.
        QTest::newRow("a rich subject of one element shows the plain subject")
            << QByteArray("{'subject': 'plain', 'subject_rich': ['{a} only']}") << QString() << QString() << QString() << false;
        // Only the placeholder itself vanishes. The space on either side remains, which gives the
        // two spaces in the expected text.
        QTest::newRow("a placeholder without a parameter becomes empty")
            << QByteArray("{'subject_rich': ['x {missing} y', {}]}") << QStringLiteral("x  y") << QString() << QString() << false;
        // The innermost pair of braces forms the placeholder, so {{a}} becomes N between the outer
        // braces.
        QTest::newRow("nested braces keep the outer ones")
            << QByteArray("{'subject_rich': ['{{a}}', {'a': {'name': 'N'}}]}") << QStringLiteral("{N}") << QString() << QString() << false;
        // Inserted names are not searched again. Replacing one parameter after the other over the
        // whole text would first give '{b} {b}' and then 'B B'.
        QTest::newRow("a name that looks like a placeholder stays as it is")
            << QByteArray("{'subject_rich': ['{a} {b}', {'a': {'name': '{b}'}, 'b': {'name': 'B'}}]}")
            << QStringLiteral("{b} B") << QString() << QString() << false;
        // Key order begins with a, which has no link and is passed over, so b supplies /b. That c
        // is written first in the JSON makes no difference.
        QTest::newRow("a calendar without a link takes the first parameter link in key order")
            << QByteArray("{'object_type': 'calendar', 'subject_rich': ['{b} {c}',"
                   "{'c': {'name': 'C', 'link': '/c'}, 'a': {'name': 'A'}, 'b': {'name': 'B', 'link': '/b'}}]}")
            << QStringLiteral("B C") << QStringLiteral("https://cloud.example.org:8443/b") << QString() << false;
        // The parameter link only fills a gap; the activity's own link /own wins over /b.
        QTest::newRow("a calendar with a link keeps it")
            << QByteArray("{'object_type': 'calendar', 'link': '/own', 'subject_rich': ['{b}', {'b': {'name': 'B', 'link': '/b'}}]}")
            << QStringLiteral("B") << QStringLiteral("https://cloud.example.org:8443/own") << QString() << false;
        // Once there are previews, the server's add-color icon gives way to a bundled image. The
        // same icon without previews stays as sent in readsEveryField.
        QTest::newRow("add-color with previews")
            << QByteArray("{'icon': 'https://h/add-color.svg', 'previews': [{'mimeType': 'image/png', 'source': 'https://h/p'}]}")
            << QString() << QString() << QStringLiteral("image://svgimage-custom-color/add.svg") << false;
        // The preview has no 'source' here, so its mere presence is enough to switch the icon.
        QTest::newRow("delete with previews")
            << QByteArray("{'icon': 'https://h/delete.svg', 'previews': [{'mimeType': 'image/png'}]}")
            << QString() << QString() << QStringLiteral("image://svgimage-custom-color/delete.svg") << false;
        QTest::newRow("change with previews")
            << QByteArray("{'icon': 'https://h/change.svg', 'previews': [{'mimeType': 'image/png'}]}")
            << QString() << QString() << QStringLiteral("image://svgimage-custom-color/change.svg") << false;
        QTest::newRow("another icon with previews stays")
            << QByteArray("{'icon': 'https://h/other.svg', 'previews': [{'mimeType': 'image/png'}]}")
            << QString() << QString() << QStringLiteral("https://h/other.svg") << false;
        QTest::newRow("one object is not several")
            << QByteArray("{'objects': {'1': '/a'}}") << QString() << QString() << QString() << false;
        // PHP encodes an empty array as [] even where a filled one would become an object. The
        // list form must therefore pass, while a string in its place is a fault in badInput.
        QTest::newRow("an empty objects list as PHP writes it")
            << QByteArray("{'objects': []}") << QString() << QString() << QString() << false;
    }

    void edgeCases()
    {
        QFETCH(QByteArray, json);
        QString fault;
        const Activity a = Activity::fromJson(parse(json), makeAccount(), &fault);
        // Odd as these rows are, none may be reported as a fault, since a fault makes the list
        // drop the entry.
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QTEST(a._subjectText, "subjectText");
        // An empty QUrl turns into an empty string, which matches the rows that expect no link.
        QTEST(a._linkUrl.toString(), "linkUrl");
        QTEST(a._iconSource, "iconSource");
        QTEST(a._hasSeveralObjects, "hasSeveralObjects");
    }

    void missingPlaceholderLeavesAnEmptyEntry()
    {
        // The template uses {x} but the parameter object is empty. Reading adds an entry for x all
        // the same, so a lookup by placeholder name finds one.
        const Activity a = Activity::fromJson(parse("{'subject_rich': ['{x}', {}]}"), makeAccount());
        // Needed besides the name check, because richName gives an empty name for an absent key
        // too.
        QVERIFY(a.subjectRichParameters.contains(QStringLiteral("x")));
        QCOMPARE(richName(a, QStringLiteral("x")), QString());
    }

    void previews()
    {
        // Three previews, one for each outcome: a text file and a PDF get a file-type icon in
        // place of their own source, and an image keeps its source.
        const Activity a = Activity::fromJson(parse("{'previews': ["
                "{'mimeType': 'text/markdown', 'source': 'https://h/md', 'link': '/l', 'fileId': 3, 'view': 'files', 'filename': 'a.md'},"
                "{'mimeType': 'application/pdf', 'source': 'https://h/pdf', 'isMimeTypeIcon': false},"
                "{'mimeType': 'image/png', 'source': 'https://h/png', 'isMimeTypeIcon': false}]}"),
            makeAccount());
        QCOMPARE(a._previewList.size(), 3);
        // Markdown inherits text/plain, so it maps to text.svg. The icon path is appended to the
        // full account address, which keeps /nc, unlike a resolved link.
        QCOMPARE(a._previewList.at(0)._source,
            QStringLiteral("https://cloud.example.org:8443/nc/index.php/apps/theming/img/core/filetypes/text.svg"));
        // The JSON does not set this flag; it follows from the source having been replaced by an
        // icon.
        QVERIFY(a._previewList.at(0)._isMimeTypeIcon);
        QCOMPARE(a._previewList.at(0)._fileId, 3);
        QCOMPARE(a._previewList.at(0)._filename, QStringLiteral("a.md"));
        QCOMPARE(a._previewList.at(0)._view, QStringLiteral("files"));
        // The PDF says isMimeTypeIcon is false and has a source of its own, yet the icon is used:
        // the MIME type decides, not the flag that was sent.
        QCOMPARE(a._previewList.at(1)._source,
            QStringLiteral("https://cloud.example.org:8443/nc/index.php/apps/theming/img/core/filetypes/application-pdf.svg"));
        QCOMPARE(a._previewList.at(2)._source, QStringLiteral("https://h/png"));
        QVERIFY(!a._previewList.at(2)._isMimeTypeIcon);
    }

    // Both conditions must hold, a files object and the account's own user. Each of the other rows
    // breaks just one of them.
    void ownFileActivity_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("own");
        QTest::newRow("own file") << QStringLiteral("files") << QStringLiteral("alice") << true;
        QTest::newRow("another user's file") << QStringLiteral("files") << QStringLiteral("bob") << false;
        QTest::newRow("own, not a file") << QStringLiteral("calendar") << QStringLiteral("alice") << false;
        QTest::newRow("no user") << QStringLiteral("files") << QString() << false;
    }

    void ownFileActivity()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, user);
        QJsonObject json{ { QStringLiteral("object_type"), objectType } };
        // Leaves the key out altogether for the row without a user, so that a missing user is
        // tested and not an empty string.
        if (!user.isEmpty())
            json.insert(QStringLiteral("user"), user);
        QTEST(Activity::fromJson(json, makeAccount())._isCurrentUserFileActivity, "own");
    }

    // Type, id and account name identify a record. The subject is changed first to show that it
    // has no say in the comparison.
    void equality()
    {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = 4;
        a._accountName = QStringLiteral("Alice");
        Activity b = a;
        b._subject = QStringLiteral("other fields do not count");
        QCOMPARE(a, b);
        b._accountName = QStringLiteral("Bob");
        QVERIFY(a != b);
        // Restores the account name, so that the next inequality can only come from the type.
        b = a;
        b._type = Activity::ActivityType;
        QVERIFY(a != b);
    }

    // A label is decoded only if all of it decodes. Otherwise it is kept exactly as sent and a
    // fault is reported as well, so the caller still has a text to show.
    void actionLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("faulty");
        QTest::newRow("plain") << QStringLiteral("Accept") << QStringLiteral("Accept") << false;
        QTest::newRow("a space as %20") << QStringLiteral("Open%20it") << QStringLiteral("Open it") << false;
        // %C3%9C is the two-byte UTF-8 form of Ü, so the bytes must be decoded together and not
        // one character at a time.
        QTest::newRow("UTF-8 encoded") << QStringLiteral("%C3%9Cbernehmen") << QStringLiteral("Übernehmen") << false;
        QTest::newRow("a lone percent sign") << QStringLiteral("100%") << QStringLiteral("100%") << true;
        QTest::newRow("not hex") << QStringLiteral("a%zzb") << QStringLiteral("a%zzb") << true;
        // FF is valid hex, but that byte never occurs in UTF-8. Decoding it anyway would put a
        // replacement character into the label.
        QTest::newRow("bytes that are not UTF-8") << QStringLiteral("a%FFb") << QStringLiteral("a%FFb") << true;
    }

    void actionLabels()
    {
        QFETCH(QString, label);
        QString fault;
        const ActivityLink link = ActivityLink::fromJson({ { QStringLiteral("label"), label } }, &fault);
        QTEST(link._label, "read");
        QTEST(!fault.isEmpty(), "faulty");
        if (!fault.isEmpty())
            QVERIFY2(fault.contains(QLatin1String("label")), qPrintable(fault));
    }

    // Values a server never sends: the reader names the first fault, so that the list drops the entry.
    void badInput_data()
    {
        // The second column is a piece of text that the fault must contain, normally the key at
        // fault.
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("named");

        // 1024 * 1024 = 1,048,576 characters, used for a subject, a message and a template that
        // must be refused for their length.
        const QString mb(1024 * 1024, QLatin1Char('x'));
        // 10,000 times the three characters of {a} make 30,000 characters, far shorter than the 1
        // MB template. The fault has to mention the placeholders, so their number is what is
        // refused.
        QString manyPlaceholders;
        for (int i = 0; i < 10000; ++i)
            manyPlaceholders += QStringLiteral("{a}");

        // Numbers in strings are not converted, and the fraction in the next row is not cut off;
        // both are faults.
        QTest::newRow("a string activity id") << parse("{'activity_id': '12'}") << QStringLiteral("activity_id");
        QTest::newRow("a fractional activity id") << parse("{'activity_id': 1.5}") << QStringLiteral("activity_id");
        // 1e12 is a whole number but exceeds the int maximum of 2147483647, so it is refused
        // instead of being narrowed to some other id.
        QTest::newRow("an object id beyond int") << parse("{'object_id': 1e12}") << QStringLiteral("object_id");
        QTest::newRow("a numeric subject") << parse("{'subject': 7}") << QStringLiteral("subject");
        QTest::newRow("a link object") << parse("{'link': {}}") << QStringLiteral("link");
        QTest::newRow("a bad datetime") << parse("{'datetime': 'yesterday'}") << QStringLiteral("datetime");
        QTest::newRow("objects as a string") << parse("{'objects': 'x'}") << QStringLiteral("objects");
        // Only a list is accepted here, even when the object is empty.
        QTest::newRow("subject_rich as an object") << parse("{'subject_rich': {}}") << QStringLiteral("subject_rich");
        QTest::newRow("subject_rich of the wrong types") << parse("{'subject_rich': [1, 'x']}") << QStringLiteral("subject_rich");
        QTest::newRow("subject_rich parameters as a string") << parse("{'subject_rich': ['{a}', 'a']}") << QStringLiteral("subject_rich");
        // The fault gives the full position: element 1 of the list, then the parameter's key.
        QTest::newRow("a rich parameter that is not an object")
            << parse("{'subject_rich': ['{a}', {'a': 1}]}") << QStringLiteral("subject_rich[1].a");
        // A double of 1e300 is far above the 64-bit maximum of about 9.2e18, and converting it to
        // an integer would be undefined. The expected text includes the quotes, as a bare id could
        // also match inside a word such as invalid.
        QTest::newRow("a rich parameter id beyond 64 bits")
            << parse("{'subject_rich': ['{a}', {'a': {'id': 1e300}}]}") << QStringLiteral("\"id\"");
        QTest::newRow("a rich parameter name of the wrong type")
            << parse("{'subject_rich': ['{a}', {'a': {'name': []}}]}") << QStringLiteral("name");
        QTest::newRow("10 000 placeholders")
            << QJsonObject{ { QStringLiteral("subject_rich"), QJsonArray{ manyPlaceholders, QJsonObject() } } }
            << QStringLiteral("placeholders");
        QTest::newRow("previews holding a number") << parse("{'previews': [1]}") << QStringLiteral("previews");
        QTest::newRow("a preview file id as a string") << parse("{'previews': [{'fileId': '3'}]}") << QStringLiteral("fileId");
        QTest::newRow("actions holding a string") << parse("{'actions': ['x']}") << QStringLiteral("actions");
        QTest::newRow("primary as a string") << parse("{'actions': [{'primary': 'yes'}]}") << QStringLiteral("primary");
        // G is not a hex digit. The fault arises while an action is read and must still reach the
        // caller of Activity::fromJson.
        QTest::newRow("a label with bad percent-encoding") << parse("{'actions': [{'label': '%G0'}]}") << QStringLiteral("label");
        QTest::newRow("a 1 MB subject") << QJsonObject{ { QStringLiteral("subject"), mb } } << QStringLiteral("subject");
        QTest::newRow("a 1 MB message") << QJsonObject{ { QStringLiteral("message"), mb } } << QStringLiteral("message");
        QTest::newRow("a 1 MB rich template")
            << QJsonObject{ { QStringLiteral("subject_rich"), QJsonArray{ mb, QJsonObject() } } } << QStringLiteral("subject_rich");
    }

    void badInput()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, named);
        QString fault;
        // The returned record is ignored on purpose; these cases are only about the fault.
        Activity::fromJson(json, makeAccount(), &fault);
        // An empty fault contains none of the expected texts, so input that is wrongly accepted
        // fails here too.
        QVERIFY2(fault.contains(named), qPrintable(fault));
    }

    // A JSON null counts as an absent key whether a number, a string or a list belongs there, so
    // the id keeps its default of 0. A value of a wrong type, such as the string '12', is a fault
    // instead.
    void nullValuesReadAsMissing()
    {
        QString fault;
        const Activity a = Activity::fromJson(parse("{'activity_id': null, 'subject': null, 'previews': null}"), makeAccount(), &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(a._id, 0);
    }

    void resolveActivityUrl_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("resolved");

        const QString account = QStringLiteral("https://cloud.example.org:8443/nc");
        // A leading slash means the root of the host, so /nc disappears from the result while port
        // 8443 stays.
        QTest::newRow("a path takes scheme, host and port, not the account's path")
            << account << QStringLiteral("/apps/files/?dir=/x") << QStringLiteral("https://cloud.example.org:8443/apps/files/?dir=/x");
        // The account's port belongs to the account's host. Carrying 8443 over would send the link
        // to a different service.
        QTest::newRow("another host without a port keeps none")
            << account << QStringLiteral("https://other.example/x") << QStringLiteral("https://other.example/x");
        QTest::newRow("another host with its own port")
            << account << QStringLiteral("http://other.example:81/x") << QStringLiteral("http://other.example:81/x");
        QTest::newRow("the account's host") << account << QStringLiteral("https://cloud.example.org:8443/y")
                                            << QStringLiteral("https://cloud.example.org:8443/y");
        QTest::newRow("a path on an account without a port")
            << QStringLiteral("http://127.0.0.1") << QStringLiteral("/x") << QStringLiteral("http://127.0.0.1/x");
        // An empty link has to stay empty; plain URL resolution would return the account address.
        QTest::newRow("empty") << account << QString() << QString();
        // This row and the next two use schemes other than http and https, for which the result is
        // an empty URL.
        QTest::newRow("javascript:") << account << QStringLiteral("javascript:alert(1)") << QString();
        QTest::newRow("file:") << account << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("data:") << account << QStringLiteral("data:text/html,<b>x</b>") << QString();
        // The link brings its own host, so only https is taken from the account and port 8443 is
        // not added.
        QTest::newRow("//host/x takes the account's scheme only")
            << account << QStringLiteral("//host.example/x") << QStringLiteral("https://host.example/x");
    }

    void resolveActivityUrl()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, link);
        // The slot has the same name as the function and hides it inside the class, so the TWC
        // qualifier is required. The same goes for iconPathForMimeType.
        QTEST(TWC::resolveActivityUrl(QUrl(accountUrl), link).toString(), "resolved");
    }

    void iconPathForMimeType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("text/plain") << QStringLiteral("text/plain") << QStringLiteral("text");
        // C++ source is recognised through its parent type in the MIME database and not by its own
        // name.
        QTest::newRow("inherits text/plain") << QStringLiteral("text/x-c++src") << QStringLiteral("text");
        QTest::newRow("image") << QStringLiteral("image/png") << QStringLiteral("image");
        QTest::newRow("audio") << QStringLiteral("audio/mpeg") << QStringLiteral("audio");
        QTest::newRow("video") << QStringLiteral("video/mp4") << QStringLiteral("video");
        QTest::newRow("word processing") << QStringLiteral("application/vnd.oasis.opendocument.text")
                                         << QStringLiteral("x-office-document");
        QTest::newRow("word") << QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")
                              << QStringLiteral("x-office-document");
        QTest::newRow("drawing") << QStringLiteral("application/vnd.oasis.opendocument.graphics") << QStringLiteral("x-office-drawing");
        QTest::newRow("presentation") << QStringLiteral("application/vnd.ms-powerpoint") << QStringLiteral("x-office-presentation");
        // Spreadsheets share the icon of text documents, whereas drawings and presentations have
        // their own.
        QTest::newRow("spreadsheet has the document icon")
            << QStringLiteral("application/vnd.oasis.opendocument.spreadsheet") << QStringLiteral("x-office-document");
        QTest::newRow("pdf") << QStringLiteral("application/pdf") << QStringLiteral("application-pdf");
        QTest::newRow("anything else") << QStringLiteral("application/zip") << QStringLiteral("file");
        // The database returns an invalid type for an unknown name, and that must end at the
        // generic file icon.
        QTest::newRow("invalid") << QStringLiteral("no/such-type") << QStringLiteral("file");
    }

    void iconPathForMimeType()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        // The result starts with a slash and has no host; the previews test shows it appended to
        // the account address.
        QCOMPARE(TWC::iconPathForMimeType(type), QStringLiteral("/index.php/apps/theming/img/core/filetypes/%1.svg").arg(icon));
    }

    void travelsInVariants()
    {
        // Holds if the list is registered under its short name or is known through its C++ type;
        // one of the two is enough.
        QVERIFY(QMetaType::fromName("ActivityList").isValid() || QMetaType::fromType<ActivityList>().isValid());
        Activity a;
        a._id = 3;
        a.parloNotificationData.messageSent = QStringLiteral("hi");
        const QVariant v = QVariant::fromValue(ActivityList{ a });
        // Reads a nested member back out of the list, to show that the notification data makes the
        // trip through the variant along with the record.
        QCOMPARE(v.value<ActivityList>().constFirst().parloNotificationData.messageSent, QStringLiteral("hi"));
        const QMetaObject &meta = Activity::staticMetaObject;
        // indexOfProperty gives -1 for an unknown name, and 0 is a valid index. The names are
        // plain strings, so renaming a property still compiles and only fails here.
        QVERIFY(meta.indexOfProperty("type") >= 0);
        QVERIFY(meta.indexOfProperty("parloNotificationData") >= 0);
        QVERIFY(meta.indexOfProperty("subjectRichParameters") >= 0);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestActivityData)
#include "tst_activitydata.moc"
