#include "tray/emoji.h"

#include "tray/emojidata.h"

namespace TWC {

Emoji::Emoji(QString unicode, QString shortname, bool isCustom)
    : unicode(std::move(unicode))
    , shortname(std::move(shortname))
    , isCustom(isCustom)
{
}

QDataStream &operator<<(QDataStream &out, const Emoji &emoji)
{
    return out << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &in, Emoji &emoji)
{
    in >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return in;
}

namespace {

std::vector<EmojiCategory> makeCategories()
{
    // The stored recently used list is read by the type's name: known before anything is read.
    qRegisterMetaType<Emoji>();
    static const char *const rows[][2] = {
        { "\u231B\uFE0F", "history" },
        { "\U0001F60F", "people" },
        { "\U0001F332", "nature" },
        { "\U0001F35B", "food" },
        { "\U0001F681", "activity" },
        { "\U0001F685", "travel" },
        { "\U0001F4A1", "objects" },
        { "\U0001F523", "symbols" },
        { "\U0001F3C1", "flags" },
    };
    std::vector<EmojiCategory> categories;
    categories.reserve(std::size(rows));
    for (const auto &row : rows)
        categories.push_back({ QString::fromUtf8(row[0]), QString::fromUtf8(row[1]) });
    return categories;
}

QVariantList makeList(const EmojiData::Entry *entries, int count)
{
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(QVariant::fromValue(Emoji(QString::fromUtf8(entries[i].unicode), QString::fromUtf8(entries[i].shortname))));
    return list;
}

} // namespace

// One translation unit, so that they are built in this order and destroyed in the reverse one.
const std::vector<EmojiCategory> emojiCategories = makeCategories();

namespace EmojiLists {
const QVariantList people = makeList(EmojiData::people, EmojiData::peopleCount);
const QVariantList nature = makeList(EmojiData::nature, EmojiData::natureCount);
const QVariantList food = makeList(EmojiData::food, EmojiData::foodCount);
const QVariantList activity = makeList(EmojiData::activity, EmojiData::activityCount);
const QVariantList travel = makeList(EmojiData::travel, EmojiData::travelCount);
const QVariantList objects = makeList(EmojiData::objects, EmojiData::objectsCount);
const QVariantList symbols = makeList(EmojiData::symbols, EmojiData::symbolsCount);
const QVariantList flags = makeList(EmojiData::flags, EmojiData::flagsCount);
} // namespace EmojiLists

} // namespace TWC
