#include "tray/emojimodel.h"

#include "tray/emoji.h"

namespace TWC {

namespace {
const QString historyKey = QStringLiteral("Editor/emojis");

// The text of the emoji a variant holds, read in place; anything else is converted, or has none.
bool holdsText(const QVariant &value, const QString &text)
{
    if (value.metaType() == QMetaType::fromType<Emoji>())
        return static_cast<const Emoji *>(value.constData())->unicode == text;
    QVariant converted = value;
    return (converted.convert(QMetaType::fromType<Emoji>()) ? converted.value<Emoji>().unicode : QString()) == text;
}

QString textOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Emoji>())
        return static_cast<const Emoji *>(value.constData())->unicode;
    QVariant converted = value;
    return converted.convert(QMetaType::fromType<Emoji>()) ? converted.value<Emoji>().unicode : QString();
}
} // namespace

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(emojiCategories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const EmojiCategory &category = emojiCategories[static_cast<size_t>(index.row())];
    switch (role) {
    case 0:
        return category.emoji;
    case 1:
        return category.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return { { 0, "emoji" }, { 1, "label" } };
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::history() const
{
    // A hand-edited single value is one entry, not a list of its characters.
    const QVariant stored = _settings.value(historyKey);
    const int type = stored.metaType().id();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList)
        return stored.toList();
    return stored.isValid() ? QVariantList { stored } : QVariantList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (category == _category)
        return;
    _category = category;
    emit modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    // The used one first, then every other entry as it was: one new list, built once.
    const QVariantList stored = history();
    const QString text = textOf(modelData);
    QVariantList list;
    list.reserve(stored.size() + 1);
    list.append(modelData);
    for (const QVariant &entry : stored) {
        if (!holdsText(entry, text))
            list.append(entry);
    }
    _settings.setValue(historyKey, list);
    emit historyChanged();
}

QVariantList EmojiModel::model() const
{
    static const QHash<QString, const QVariantList *> lists = {
        { QStringLiteral("people"), &EmojiLists::people },
        { QStringLiteral("nature"), &EmojiLists::nature },
        { QStringLiteral("food"), &EmojiLists::food },
        { QStringLiteral("activity"), &EmojiLists::activity },
        { QStringLiteral("travel"), &EmojiLists::travel },
        { QStringLiteral("objects"), &EmojiLists::objects },
        { QStringLiteral("symbols"), &EmojiLists::symbols },
        { QStringLiteral("flags"), &EmojiLists::flags },
    };
    const QVariantList *list = lists.value(_category);
    return list ? *list : history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const { return EmojiLists::people; }
QVariantList EmojiModel::nature() const { return EmojiLists::nature; }
QVariantList EmojiModel::food() const { return EmojiLists::food; }
QVariantList EmojiModel::activity() const { return EmojiLists::activity; }
QVariantList EmojiModel::travel() const { return EmojiLists::travel; }
QVariantList EmojiModel::objects() const { return EmojiLists::objects; }
QVariantList EmojiModel::symbols() const { return EmojiLists::symbols; }
QVariantList EmojiModel::flags() const { return EmojiLists::flags; }

} // namespace TWC
