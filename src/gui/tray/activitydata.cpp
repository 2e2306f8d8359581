#include "activitydata.h"

#include "account.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>

#include <cmath>

namespace TWC {

namespace {

// Far beyond any subject, message or link a server writes; a longer value is not an activity.
constexpr qsizetype maxStringLength = 64 * 1024;
// Far beyond the placeholders, previews and actions of one real activity.
constexpr qsizetype maxListLength = 1000;

// Reads the members of one JSON object by type and remembers the first fault.
class Reader {
public:
    Reader(const QJsonObject &object, QString *fault, const QString &where)
        : _object(object)
        , _fault(fault)
        , _where(where)
    {
    }

    QString string(const QString &key)
    {
        const QJsonValue value = _object.value(key);
        if (absent(value))
            return {};
        if (!value.isString())
            return failed(key, QStringLiteral("is not a string")), QString();
        const QString text = value.toString();
        if (text.size() > maxStringLength)
            return failed(key, QStringLiteral("is longer than %1 characters").arg(maxStringLength)), QString();
        return text;
    }

    qint64 integer(const QString &key, qint64 max)
    {
        const QJsonValue value = _object.value(key);
        if (absent(value))
            return 0;
        const double number = value.toDouble();
        // Range first: a cast of a double outside qint64 is undefined.
        if (!value.isDouble() || !(std::fabs(number) <= double(max)) || std::fabs(number) >= 9.2e18
            || std::trunc(number) != number)
            return failed(key, QStringLiteral("is not an integer in range")), 0;
        return qint64(number);
    }

    bool boolean(const QString &key)
    {
        const QJsonValue value = _object.value(key);
        if (absent(value))
            return false;
        if (!value.isBool())
            return failed(key, QStringLiteral("is not a boolean")), false;
        return value.toBool();
    }

    // An array; PHP writes an empty object as an empty array, which `asObject` accepts too.
    QJsonArray array(const QString &key)
    {
        const QJsonValue value = _object.value(key);
        if (absent(value))
            return {};
        if (!value.isArray())
            return failed(key, QStringLiteral("is not an array")), QJsonArray();
        if (value.toArray().size() > maxListLength)
            return failed(key, QStringLiteral("has more than %1 elements").arg(maxListLength)), QJsonArray();
        return value.toArray();
    }

    QJsonObject object(const QString &key) { return asObject(_object.value(key), key); }

    QJsonObject asObject(const QJsonValue &value, const QString &name)
    {
        if (absent(value) || (value.isArray() && value.toArray().isEmpty()))
            return {};
        if (!value.isObject())
            return failed(name, QStringLiteral("is not an object")), QJsonObject();
        if (value.toObject().size() > maxListLength)
            return failed(name, QStringLiteral("has more than %1 members").arg(maxListLength)), QJsonObject();
        return value.toObject();
    }

    void failed(const QString &key, const QString &what)
    {
        if (_fault && _fault->isEmpty())
            *_fault = QStringLiteral("%1\"%2\" %3").arg(_where, key, what);
    }

private:
    static bool absent(const QJsonValue &value) { return value.isUndefined() || value.isNull(); }

    const QJsonObject _object;
    QString *_fault;
    QString _where;
};

// Every placeholder of a rich subject: a key in braces.
const QRegularExpression &placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("({[a-zA-Z0-9]*})"));
    return pattern;
}

void readRichSubject(Activity &activity, Reader &reader, const QUrl &accountUrl, QString *fault)
{
    const QJsonArray rich = reader.array(QStringLiteral("subject_rich"));
    if (rich.size() <= 1)
        return;
    if (!rich.at(0).isString() || rich.at(0).toString().size() > maxStringLength) {
        reader.failed(QStringLiteral("subject_rich"), QStringLiteral("does not start with a subject string"));
        return;
    }
    activity._subjectTemplate = rich.at(0).toString();
    const QJsonObject parameters = reader.asObject(rich.at(1), QStringLiteral("subject_rich[1]"));
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const QString where = QStringLiteral("subject_rich parameter \"%1\": ").arg(it.key());
        if (!it.value().isObject()) {
            reader.failed(QStringLiteral("subject_rich[1].") + it.key(), QStringLiteral("is not an object"));
            return;
        }
        Reader member(it.value().toObject(), fault, where);
        Activity::RichSubjectParameter parameter;
        parameter.type = member.string(QStringLiteral("type"));
        // Servers send numeric ids of some objects as numbers.
        const bool numericId = it.value().toObject().value(QStringLiteral("id")).isDouble();
        parameter.id = numericId ? QString::number(member.integer(QStringLiteral("id"), qint64(1) << 53))
                                 : member.string(QStringLiteral("id"));
        parameter.name = member.string(QStringLiteral("name"));
        parameter.path = member.string(QStringLiteral("path"));
        parameter.link = resolveActivityUrl(accountUrl, member.string(QStringLiteral("link")));
        activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        if (activity._objectType == QLatin1String("calendar") && activity._linkUrl.isEmpty())
            activity._linkUrl = parameter.link;
    }

    // One pass over the template, so that a name that looks like a placeholder stays as it is.
    qsizetype placeholders = 0;
    qsizetype done = 0;
    QString text;
    auto matches = placeholderPattern().globalMatch(activity._subjectTemplate);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (++placeholders > maxListLength) {
            reader.failed(QStringLiteral("subject_rich"), QStringLiteral("has more than %1 placeholders").arg(maxListLength));
            return;
        }
        const QString key = match.captured(1).mid(1).chopped(1);
        auto parameter = activity.subjectRichParameters.find(key);
        if (parameter == activity.subjectRichParameters.end())
            parameter = activity.subjectRichParameters.insert(key, QVariant());
        text += QStringView(activity._subjectTemplate).mid(done, match.capturedStart(1) - done);
        text += parameter->value<Activity::RichSubjectParameter>().name;
        done = match.capturedEnd(1);
    }
    text += QStringView(activity._subjectTemplate).mid(done);
    activity._subjectText = text;
}

void readPreviews(Activity &activity, Reader &reader, const QString &accountUrl, QString *fault)
{
    static const QMimeDatabase mimeDatabase;
    const QJsonArray previews = reader.array(QStringLiteral("previews"));
    for (const QJsonValue &value : previews) {
        if (!value.isObject()) {
            reader.failed(QStringLiteral("previews"), QStringLiteral("holds an element that is not an object"));
            return;
        }
        Reader preview(value.toObject(), fault, QStringLiteral("preview: "));
        PreviewData data;
        data._link = preview.string(QStringLiteral("link"));
        data._mimeType = preview.string(QStringLiteral("mimeType"));
        data._fileId = int(preview.integer(QStringLiteral("fileId"), std::numeric_limits<int>::max()));
        data._view = preview.string(QStringLiteral("view"));
        data._filename = preview.string(QStringLiteral("filename"));
        if (data._mimeType.contains(QLatin1String("text/")) || data._mimeType.contains(QLatin1String("/pdf"))) {
            data._source = accountUrl + iconPathForMimeType(mimeDatabase.mimeTypeForName(data._mimeType));
            data._isMimeTypeIcon = true;
        } else {
            data._source = preview.string(QStringLiteral("source"));
            data._isMimeTypeIcon = preview.boolean(QStringLiteral("isMimeTypeIcon"));
        }
        activity._previewList.append(data);
    }
}

bool inheritsAny(const QMimeType &mimeType, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (mimeType.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace

ActivityLink ActivityLink::fromJson(const QJsonObject &json, QString *fault)
{
    Reader reader(json, fault, QStringLiteral("action: "));
    ActivityLink link;
    const QString label = reader.string(QStringLiteral("label"));
    const QByteArray encoded = label.toUtf8();
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
    QString text = QString::fromUtf8(decoded);
    if (label.contains(badEscape) || text.toUtf8() != decoded) {
        reader.failed(QStringLiteral("label"), QStringLiteral("is not percent-encoded UTF-8"));
        text = label;
    }
    link._label = text;
    link._link = reader.string(QStringLiteral("link"));
    link._verb = reader.string(QStringLiteral("type")).toUtf8();
    link._primary = reader.boolean(QStringLiteral("primary"));
    return link;
}

Activity Activity::fromJson(const QJsonObject &json, const AccountPtr &account, QString *fault)
{
    Reader reader(json, fault, QString());
    const QUrl accountUrl = account ? account->url() : QUrl();
    Activity activity;
    const QString user = reader.string(QStringLiteral("user"));
    activity._type = ActivityType;
    activity._objectType = reader.string(QStringLiteral("object_type"));
    activity._objectId = int(reader.integer(QStringLiteral("object_id"), std::numeric_limits<int>::max()));
    activity._objectName = reader.string(QStringLiteral("object_name"));
    activity._id = reader.integer(QStringLiteral("activity_id"), qint64(1) << 53);
    activity._eventType = reader.string(QStringLiteral("type"));
    activity._accountName = account ? account->displayName() : QString();
    activity._subject = reader.string(QStringLiteral("subject"));
    activity._messageText = reader.string(QStringLiteral("message"));
    activity._filePath = activity._objectName;
    activity._linkUrl = resolveActivityUrl(accountUrl, reader.string(QStringLiteral("link")));
    const QString dateTime = reader.string(QStringLiteral("datetime"));
    activity._timestamp = QDateTime::fromString(dateTime, Qt::ISODate);
    if (!dateTime.isEmpty() && !activity._timestamp.isValid())
        reader.failed(QStringLiteral("datetime"), QStringLiteral("is not an ISO 8601 date and time"));
    activity._iconSource = reader.string(QStringLiteral("icon"));
    activity._isCurrentUserFileActivity = activity._objectType == QLatin1String("files") && account && !user.isEmpty()
        && user == account->davUser();
    activity._hasSeveralObjects = reader.object(QStringLiteral("objects")).size() > 1;

    readRichSubject(activity, reader, accountUrl, fault);
    readPreviews(activity, reader, accountUrl.toString(), fault);

    if (!activity._previewList.isEmpty()) {
        if (activity._iconSource.contains(QLatin1String("add-color.svg")))
            activity._iconSource = QStringLiteral("image://svgimage-custom-color/add.svg");
        else if (activity._iconSource.contains(QLatin1String("delete.svg")))
            activity._iconSource = QStringLiteral("image://svgimage-custom-color/delete.svg");
        else if (activity._iconSource.contains(QLatin1String("change.svg")))
            activity._iconSource = QStringLiteral("image://svgimage-custom-color/change.svg");
    }

    const QJsonArray actions = reader.array(QStringLiteral("actions"));
    for (const QJsonValue &action : actions) {
        if (!action.isObject()) {
            reader.failed(QStringLiteral("actions"), QStringLiteral("holds an element that is not an object"));
            break;
        }
        activity._actionLinks.append(ActivityLink::fromJson(action.toObject(), fault));
    }
    return activity;
}

QUrl resolveActivityUrl(const QUrl &accountUrl, const QString &link)
{
    if (link.isEmpty())
        return {};
    const QUrl given(link);
    const QString givenScheme = given.scheme();
    // Only web links and paths on the server: "javascript:", "file:" and the like lead nowhere.
    if (!givenScheme.isEmpty() && givenScheme != QLatin1String("http") && givenScheme != QLatin1String("https"))
        return {};
    QUrl url;
    if (givenScheme.isEmpty() && !given.host().isEmpty()) {
        url = given; // "//host/x": the account's scheme on that host
    } else if (givenScheme.isEmpty() && link.startsWith(QLatin1Char('/'))) {
        url = given; // a path on the account's server
    } else {
        url = QUrl::fromUserInput(link, QString());
    }
    if (!url.isValid())
        return {};
    if (url.host().isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host());
        url.setPort(accountUrl.port());
    } else if (url.scheme().isEmpty()) {
        url.setScheme(accountUrl.scheme());
    }
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    return url;
}

QString iconPathForMimeType(const QMimeType &mimeType)
{
    const QString base = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    if (!mimeType.isValid())
        return base + QStringLiteral("file.svg");
    const QString name = mimeType.name();
    if (mimeType.inherits(QStringLiteral("text/plain")))
        return base + QStringLiteral("text.svg");
    if (name.startsWith(QLatin1String("image")))
        return base + QStringLiteral("image.svg");
    if (name.startsWith(QLatin1String("audio")))
        return base + QStringLiteral("audio.svg");
    if (name.startsWith(QLatin1String("video")))
        return base + QStringLiteral("video.svg");
    const QString document = base + QStringLiteral("x-office-document.svg");
    if (inheritsAny(mimeType, {"application/vnd.oasis.opendocument.text", "application/msword",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
            "application/vnd.ms-word.document.macroEnabled.12", "application/vnd.ms-word.template.macroEnabled.12",
            "application/vnd.apple.pages"}))
        return document;
    if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics")))
        return base + QStringLiteral("x-office-drawing.svg");
    if (inheritsAny(mimeType, {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            "application/vnd.openxmlformats-officedocument.presentationml.template",
            "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
            "application/vnd.ms-powerpoint.addin.macroEnabled.12",
            "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
            "application/vnd.ms-powerpoint.template.macroEnabled.12",
            "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "application/vnd.apple.keynote"}))
        return base + QStringLiteral("x-office-presentation.svg");
    // There is no spreadsheet icon of its own.
    if (inheritsAny(mimeType, {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
            "application/vnd.ms-excel.sheet.macroEnabled.12", "application/vnd.ms-excel.template.macroEnabled.12",
            "application/vnd.ms-excel.addin.macroEnabled.12", "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
            "application/vnd.apple.numbers"}))
        return document;
    if (mimeType.inherits(QStringLiteral("application/pdf")))
        return base + QStringLiteral("application-pdf.svg");
    return base + QStringLiteral("file.svg");
}

} // namespace TWC
