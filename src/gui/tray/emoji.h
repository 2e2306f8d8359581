#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <vector>

namespace TWC {

// One emoji of the picker: its text (or an "image://" address for a custom one) and short name.
class Emoji {
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)
public:
    Emoji() = default;
    Emoji(QString unicode, QString shortname, bool isCustom = false);

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// The stored form: the text and the short name; a text that is an image address reads back as custom.
// Declared beside the type, where the meta-type system finds them for the settings.
QDataStream &operator<<(QDataStream &out, const Emoji &emoji);
QDataStream &operator>>(QDataStream &in, Emoji &emoji);

// One tab of the picker: its icon and the name of its list.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

// Built before main, in this order, and never changed: the nine categories ("history" first, which
// stands for the recently used list) and the eight lists, each element a QVariant holding an Emoji.
extern const std::vector<EmojiCategory> emojiCategories;

namespace EmojiLists {
extern const QVariantList people;
extern const QVariantList nature;
extern const QVariantList food;
extern const QVariantList activity;
extern const QVariantList travel;
extern const QVariantList objects;
extern const QVariantList symbols;
extern const QVariantList flags;
} // namespace EmojiLists

} // namespace TWC

Q_DECLARE_METATYPE(TWC::Emoji)
