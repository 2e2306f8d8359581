// The emoji catalogue: the record and its stored form, the nine categories and eight lists (checked
// against their rules and against ICU), and the picker's two models over a real settings file.
#include "childprocess.h"
#include "tray/emoji.h"
#include "tray/emojimodel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unicode/uchar.h>

using namespace TWC;

namespace {

// Pairs a list with the name that heads its section in the emoji listing. It holds a pointer, so
// the tests look at the program's own lists and not at copies of them.
struct Named
{
    const char *name;
    const QVariantList *list;
};

// The order matters: listSizesAndEnds and categoryTable address these rows by number. History has
// no list of its own, so category i stands here at i - 1; travel is category 5 but row 4.
const Named allLists[] = {
    { "people", &EmojiLists::people },
    { "nature", &EmojiLists::nature },
    { "food", &EmojiLists::food },
    { "activity", &EmojiLists::activity },
    { "travel", &EmojiLists::travel },
    { "objects", &EmojiLists::objects },
    { "symbols", &EmojiLists::symbols },
    { "flags", &EmojiLists::flags },
};

// Code points above U+FFFF become surrogate pairs, so 0x1F600 yields a string of size 2. The
// points are joined in the given order with nothing between them, neither a joiner nor a variation
// selector.
QString text(std::initializer_list<char32_t> points)
{
    QString s;
    for (char32_t p : points)
        s += QString::fromUcs4(&p, 1);
    return s;
}

// Going through UCS-4 puts surrogate pairs back together, so each code point is printed once.
// Short values are padded to four digits and longer ones stay whole: '#' gives U+0023, the
// grinning face U+1F600.
QString hex(const QString &s)
{
    QStringList parts;
    for (char32_t p : s.toUcs4())
        parts << QStringLiteral("U+") + QString::number(uint(p), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return parts.join(QLatin1Char(' '));
}

// Every entry of every list, by short name.
QHash<QString, Emoji> everyEntry()
{
    QHash<QString, Emoji> entries;
    for (const Named &list : allLists)
        for (const QVariant &v : *list.list) {
            const Emoji e = v.value<Emoji>();
            // Inserting under a name already present would replace the earlier entry;
            // namesAndTextsAreUnique checks that no two lists share a name, so nothing is lost
            // here.
            entries.insert(e.shortname, e);
        }
    return entries;
}

// Takes the name without its colons. An unknown name gives a default record with an empty text, so
// a comparison with the expected text fails instead of crashing. The hash is built anew on each
// call.
Emoji entry(const QString &name)
{
    return everyEntry().value(QLatin1Char(':') + name + QLatin1Char(':'));
}

// In an INI file this is the key emojis in the section [Editor], which is how handEditedStore
// writes it by hand.
const QString historyKey = QStringLiteral("Editor/emojis");

// Wraps the record in the same metatype as the entries of the lists, so the result can stand for
// an entry picked from one of them.
QVariant emojiVariant(const QString &unicode, const QString &shortname = QString())
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// The record has no equality of its own: the same fields, or for anything else the same variant.
bool same(const QVariant &a, const QVariant &b)
{
    // Both sides must hold the record for the fields to be compared; isCustom is left out. Without
    // this branch two equal records would count as different, since Qt 6 finds variants unequal
    // when their type has no equality operator.
    if (a.metaType() == QMetaType::fromType<Emoji>() && b.metaType() == QMetaType::fromType<Emoji>())
        return a.value<Emoji>().unicode == b.value<Emoji>().unicode && a.value<Emoji>().shortname == b.value<Emoji>().shortname;
    return a == b;
}

// The result has one string for each variant, in order. A variant that can't be converted to the
// record gives an empty string and so still keeps its place.
QStringList texts(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &v : list)
        out << v.value<Emoji>().unicode;
    return out;
}

} // namespace

// Most tests run in this process on a settings file below a temporary folder, emptied before each
// one. storedListInAFreshProcess and restartKeepsTheHistory also start this program again as a
// child, and then the same function takes its child branch; initTestCase and init must leave the
// child's settings alone for that to work.
class TestEmoji : public QObject {
    Q_OBJECT

    QTemporaryDir _settingsDir;

    // The path follows from the domain, application name, format and user folder set in
    // initTestCase, so it is right only after that has run.
    QString settingsFile() const { return QSettings().fileName(); }

    // Callers store the history before they construct the model, so that the model finds it in
    // place however early it reads.
    void writeHistory(const QVariantList &list)
    {
        QSettings settings;
        settings.setValue(historyKey, list);
    }

private slots:
    void initTestCase()
    {
        // As the program: the organisation domain, no organisation name, INI; the user's folder below a
        // temporary one.
        QCoreApplication::setOrganizationDomain(QStringLiteral("org.quillmere.Veldora"));
        // The name becomes part of the settings file's path, so it has to stand before the first
        // default QSettings is made; the same holds for the format below.
        QCoreApplication::setApplicationName(QStringLiteral("Veldora"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // A child reads the folder the program would: below its XDG_CONFIG_HOME.
        if (ChildProcess::isChild())
            return;
        QVERIFY(_settingsDir.isValid());
        // Applies only to QSettings objects made afterwards. init comes later, so its clear()
        // empties the temporary file and not the user's real one.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settingsDir.path());
    }

    // Runs before each test function and again before each data row, but after the function's
    // _data slot. Rows of usingAnEmoji or handEditedStore therefore never see what the row before
    // them stored.
    void init()
    {
        // A child must keep what it finds: clearing here would wipe the history that the second
        // child of restartKeepsTheHistory is started to read.
        if (ChildProcess::isChild())
            return;
        QSettings().clear();
        // Writes whatever is unsaved and takes in the file's state again, so memory and disk agree
        // on the empty store before a test writes the file directly.
        QSettings().sync();
    }

    // The record.

    void recordConstruction()
    {
        const Emoji none;
        QVERIFY(none.unicode.isEmpty());
        QVERIFY(none.shortname.isEmpty());
        QVERIFY(!none.isCustom);

        // The constructor takes the flag as given, even for a text that is no image. Reading from
        // a stream behaves differently, see streamRoundTrip.
        const Emoji three(QStringLiteral("\U0001F47E"), QStringLiteral(":space_invader:"), true);
        QCOMPARE(three.unicode, QStringLiteral("\U0001F47E"));
        QCOMPARE(three.shortname, QStringLiteral(":space_invader:"));
        QVERIFY(three.isCustom);

        const Emoji copy = three;
        QCOMPARE(copy.unicode, three.unicode);
        QCOMPARE(copy.shortname, three.shortname);
        QCOMPARE(copy.isCustom, true);
    }

    // The columns hold the flag before writing and the flag expected after reading. Where they
    // differ, the flag was worked out from the text and not carried over.
    void streamRoundTrip_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("customBefore");
        QTest::addColumn<bool>("customAfter");
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << false << false;
        QTest::newRow("emoji marked custom") << QStringLiteral("\U0001F600") << true << false;
        QTest::newRow("image") << QStringLiteral("image://emoji/party") << false << true;
        // The image prefix is matched with its case, so a text in capitals comes back as an
        // ordinary emoji although it was marked custom.
        QTest::newRow("image in capitals") << QStringLiteral("IMAGE://emoji/party") << true << false;
        QTest::newRow("empty") << QString() << true << false;
    }

    void streamRoundTrip()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, customBefore);
        QFETCH(bool, customAfter);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << Emoji(unicode, QStringLiteral(":x:"), customBefore);
        }
        QDataStream in(bytes);
        // Starts with wrong values in every field, the flag being the opposite of the expected
        // one. A read that leaves a field untouched can then not pass by luck.
        Emoji back(QStringLiteral("old"), QStringLiteral("old"), !customAfter);
        in >> back;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(back.unicode, unicode);
        QCOMPARE(back.shortname, QStringLiteral(":x:"));
        QCOMPARE(back.isCustom, customAfter);
    }

    void variantHoldsTheRecord()
    {
        const QVariant v = emojiVariant(QStringLiteral("\U0001F600"), QStringLiteral(":grinning:"));
        // The type's name is part of the stored form: a variant of a custom type is saved under
        // it. Renaming the class or its namespace would make existing histories unreadable, as the
        // unknown type row of handEditedStore shows.
        QCOMPARE(QByteArray(v.metaType().name()), QByteArray("TWC::Emoji"));
        QCOMPARE(QMetaType::fromName("TWC::Emoji"), QMetaType::fromType<Emoji>());
        QCOMPARE(v.value<Emoji>().shortname, QStringLiteral(":grinning:"));
        // What QML reads: the gadget's properties.
        const QMetaObject &meta = Emoji::staticMetaObject;
        // readOnGadget works on an address, so the record has to live in a local variable while
        // its properties are read.
        const Emoji e = v.value<Emoji>();
        QCOMPARE(meta.property(meta.indexOfProperty("unicode")).readOnGadget(&e).toString(), QStringLiteral("\U0001F600"));
        QCOMPARE(meta.property(meta.indexOfProperty("isCustom")).readOnGadget(&e).toBool(), false);
    }

    // A list written to a real INI file and read back by a fresh process, where nothing but the
    // program's own start-up registers the type.
    void storedListInAFreshProcess()
    {
        // The child's half. It gets the path of the store from its environment and opens that file
        // explicitly, so its own default settings play no part.
        if (ChildProcess::isChild()) {
            QSettings settings(qEnvironmentVariable("EMOJI_STORE"), QSettings::IniFormat);
            const QVariantList list = settings.value(historyKey).toList();
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(0).metaType(), QMetaType::fromType<Emoji>());
            QCOMPARE(list.at(0).value<Emoji>().unicode, QStringLiteral("\U0001F680"));
            QCOMPARE(list.at(0).value<Emoji>().shortname, QStringLiteral(":rocket:"));
            QVERIFY(!list.at(0).value<Emoji>().isCustom);
            QCOMPARE(list.at(1).value<Emoji>().unicode, QStringLiteral("image://emoji/cat"));
            QVERIFY(list.at(1).value<Emoji>().isCustom);
            return;
        }
        // Has to outlive the child, since the folder and the store in it are removed when this
        // object goes.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("store.ini"));
        {
            // The inner scope ends the QSettings object before the child starts; its destructor
            // writes the list to disk, and without that the child could find no file.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(historyKey,
                QVariantList { emojiVariant(QStringLiteral("\U0001F680"), QStringLiteral(":rocket:")),
                    emojiVariant(QStringLiteral("image://emoji/cat"), QStringLiteral(":cat:")) });
        }
        ChildProcess::runCurrentTestInChild({ { QStringLiteral("EMOJI_STORE"), file } });
    }

    // The lists.

    void categoryTable()
    {
        // The cast gives both sides of the comparison the same type, as size() is unsigned here.
        QCOMPARE(emojiCategories.size(), size_t(9));
        // The order is checked as well as the names, because the lines below and categoriesModel
        // address categories by number.
        const QStringList labels { "history", "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags" };
        for (size_t i = 0; i < emojiCategories.size(); ++i)
            QCOMPARE(emojiCategories[i].label, labels.at(int(i)));
        QCOMPARE(emojiCategories[0].emoji, text({ 0x231B, 0xFE0F }));
        QCOMPARE(emojiCategories[4].emoji, text({ 0x1F681 }));
        QCOMPARE(emojiCategories[5].emoji, text({ 0x1F685 }));
        QCOMPARE(emojiCategories[8].emoji, text({ 0x1F3C1 }));
        // The icons are entries of their lists; history's is the hourglass with the variation selector.
        QCOMPARE(emojiCategories[0].emoji, entry(QStringLiteral("hourglass")).unicode + QChar(0xFE0F));
        // Activity's, travel's and flags' icons stand in travel.
        const int listOfIcon[] = { -1, 0, 1, 2, 4, 4, 5, 6, 4 };
        // Starts at 1, since history's -1 in listOfIcon is no valid row. For i = 5, travel, the
        // row is 4, and U+1F685 must be among the texts of the travel list.
        for (size_t i = 1; i < emojiCategories.size(); ++i) {
            const QStringList listed = texts(*allLists[listOfIcon[i]].list);
            QVERIFY2(listed.contains(emojiCategories[i].emoji), qPrintable(emojiCategories[i].label));
        }
        QCOMPARE(emojiCategories[1].emoji, entry(QStringLiteral("smirk")).unicode);
        QCOMPARE(emojiCategories[7].emoji, entry(QStringLiteral("symbols")).unicode);
    }

    // The first column is a row of allLists. Names stand without their colons, and the ends are
    // given as names and texts, so an entry added, dropped or moved at either end shows up.
    void listSizesAndEnds_data()
    {
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("lastText");
        QTest::newRow("people") << 0 << 207 << "grinning" << text({ 0x1F600 }) << "briefcase" << text({ 0x1F4BC });
        QTest::newRow("nature") << 1 << 160 << "see_no_evil" << text({ 0x1F648 }) << "bamboo" << text({ 0x1F38D });
        QTest::newRow("food") << 2 << 85 << "grapes" << text({ 0x1F347 }) << "spoon" << text({ 0x1F944 });
        QTest::newRow("activity") << 3 << 139 << "space_invader" << text({ 0x1F47E }) << "bow_and_arrow" << text({ 0x1F3F9 });
        QTest::newRow("travel") << 4 << 118 << "race_car" << text({ 0x1F3CE }) << "checkered_flag" << text({ 0x1F3C1 });
        QTest::newRow("objects") << 5 << 180 << "skull_crossbones" << text({ 0x2620 }) << "rainbow_flag" << text({ 0x1F3F3, 0x1F308 });
        QTest::newRow("symbols") << 6 << 275 << "eye_in_speech_bubble" << text({ 0x1F441, 0x1F5E8 }) << "blue_circle"
                                 << text({ 0x1F535 });
        QTest::newRow("flags") << 7 << 257 << "flag_ac" << text({ 0x1F1E6, 0x1F1E8 }) << "flag_zw" << text({ 0x1F1FF, 0x1F1FC });
    }

    void listSizesAndEnds()
    {
        QFETCH(int, list);
        QFETCH(int, size);
        const QVariantList &entries = *allLists[list].list;
        QCOMPARE(entries.size(), size);
        const Emoji first = entries.first().value<Emoji>();
        const Emoji last = entries.last().value<Emoji>();
        // Strips the two colons, so :grinning: is compared as grinning. QTEST takes the expected
        // value from the column of that name.
        QTEST(first.shortname.mid(1).chopped(1), "first");
        QTEST(first.unicode, "firstText");
        QTEST(last.shortname.mid(1).chopped(1), "last");
        QTEST(last.unicode, "lastText");
        // Holds for every entry, not just the ends: a variant of another type would convert to an
        // empty record further on, and a catalogue entry is never an image.
        for (const QVariant &v : entries) {
            QCOMPARE(v.metaType(), QMetaType::fromType<Emoji>());
            QVERIFY(!v.value<Emoji>().isCustom);
        }
    }

    void namesAndTextsAreUnique()
    {
        // Both sets span all eight lists. Names must be unique because lookups go by name, and
        // texts because the history tells emoji apart by their text alone.
        QSet<QString> names, textsSeen;
        int total = 0;
        for (const Named &list : allLists)
            for (const QVariant &v : *list.list) {
                const Emoji e = v.value<Emoji>();
                ++total;
                QVERIFY2(!names.contains(e.shortname), qPrintable(e.shortname));
                QVERIFY2(!textsSeen.contains(e.unicode), qPrintable(e.shortname));
                names.insert(e.shortname);
                textsSeen.insert(e.unicode);
                // Texts are stored without the variation selector U+FE0F and the joiner U+200D. An
                // entry that brought one along would differ from the same emoji without it and
                // could stand in the history twice.
                QVERIFY2(!e.unicode.contains(QChar(0xFE0F)) && !e.unicode.contains(QChar(0x200D)), qPrintable(e.shortname));
                // The length above 2 rules out a name made of nothing but its two colons.
                QVERIFY2(e.shortname.size() > 2 && e.shortname.startsWith(QLatin1Char(':')) && e.shortname.endsWith(QLatin1Char(':')),
                    qPrintable(e.shortname));
                for (QChar c : e.shortname.mid(1).chopped(1))
                    QVERIFY2(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_') || c == QLatin1Char('-'),
                        qPrintable(e.shortname));
            }
        // The sum of the sizes in listSizesAndEnds: 207 + 160 + 85 + 139 + 118 + 180 + 275 + 257.
        // A change to a list has to be made in both places.
        QCOMPARE(total, 1421);
    }

    // Entries whose text follows from the name, computed here rather than listed.
    void rules()
    {
        // Skin tones: fourteen bases in activity, each followed directly by its five variants.
        const QVariantList &activity = EmojiLists::activity;
        int bases = 0;
        for (int i = 0; i < activity.size(); ++i) {
            const Emoji e = activity.at(i).value<Emoji>();
            if (e.shortname.endsWith(QLatin1String("_tone1:"))) {
                ++bases;
                // The entry before a _tone1 is taken as its base. There always is one, since the
                // list opens with space_invader, and the name check below fails if the wrong entry
                // stands there.
                const Emoji base = activity.at(i - 1).value<Emoji>();
                QCOMPARE(base.shortname.chopped(1) + QStringLiteral("_tone1:"), e.shortname);
                // k = 1 is the entry at i itself and k = 5 the one at i + 4, so the five variants
                // must follow one another without a gap.
                for (int k = 1; k <= 5; ++k) {
                    const Emoji variant = activity.at(i + k - 1).value<Emoji>();
                    QCOMPARE(variant.shortname, base.shortname.chopped(1) + QStringLiteral("_tone%1:").arg(k));
                    // The modifiers run from U+1F3FB to U+1F3FF, so tone k is 0x1F3FA + k; tone 3
                    // gives U+1F3FD, appended directly to the base.
                    QCOMPARE(variant.unicode, base.unicode + text({ char32_t(0x1F3FA + k) }));
                }
            }
        }
        // Without this count the loop would also pass on a list that has no tones at all.
        QCOMPARE(bases, 14);
        QCOMPARE(entry(QStringLiteral("horse_racing_tone3")).unicode, text({ 0x1F3C7, 0x1F3FD }));
        // Keycaps.
        const QList<QPair<QString, char>> keycaps { { "hash", '#' }, { "asterisk", '*' }, { "zero", '0' }, { "one", '1' },
            { "two", '2' }, { "three", '3' }, { "four", '4' }, { "five", '5' }, { "six", '6' }, { "seven", '7' }, { "eight", '8' },
            { "nine", '9' } };
        // A keycap is the plain character followed by U+20E3, with no variation selector between
        // them: one is U+0031 U+20E3. Ten has a code point of its own and is checked apart.
        for (const auto &[name, c] : keycaps)
            QCOMPARE(entry(name).unicode, QString(QLatin1Char(c)) + QChar(0x20E3));
        QCOMPARE(entry(QStringLiteral("keycap_ten")).unicode, text({ 0x1F51F }));
        // Clock faces.
        for (int h = 1; h <= 12; ++h) {
            // The full hours run from U+1F550 for one o'clock to U+1F55B for twelve; the half
            // hours follow at once, from U+1F55C to U+1F567.
            QCOMPARE(entry(QStringLiteral("clock%1").arg(h)).unicode, text({ char32_t(0x1F550 + h - 1) }));
            // The name is joined from parts because arg() accepts two-digit place markers: in
            // "clock%130" it would take %13 as the marker and leave only the 0 behind it.
            QCOMPARE(entry(QStringLiteral("clock") + QString::number(h) + QStringLiteral("30")).unicode, text({ char32_t(0x1F55C + h - 1) }));
        }
        // The zodiac, then ophiuchus.
        const QStringList zodiac { "aries", "taurus", "gemini", "cancer", "leo", "virgo", "libra", "scorpius", "sagittarius",
            "capricorn", "aquarius", "pisces" };
        // The names in list order. everyEntry returns a hash, which keeps no order, so it can't
        // tell whether ophiuchus follows pisces.
        const QStringList symbols = [] {
            QStringList names;
            for (const QVariant &v : EmojiLists::symbols)
                names << v.value<Emoji>().shortname.mid(1).chopped(1);
            return names;
        }();
        // The twelve signs fill U+2648 to U+2653 in this order. Ophiuchus lies outside that run at
        // U+26CE, hence its own check.
        for (int i = 0; i < zodiac.size(); ++i)
            QCOMPARE(entry(zodiac.at(i)).unicode, text({ char32_t(0x2648 + i) }));
        QCOMPARE(symbols.indexOf(QStringLiteral("ophiuchus")), symbols.indexOf(QStringLiteral("pisces")) + 1);
        QCOMPARE(entry(QStringLiteral("ophiuchus")).unicode, text({ 0x26CE }));
        // The squared ideographs: the name spells the ideograph inside.
        const QList<QPair<QString, char32_t>> squared { { "u6307", 0x1F22F }, { "u7121", 0x1F21A }, { "u7981", 0x1F232 },
            { "u7a7a", 0x1F233 }, { "u5408", 0x1F234 }, { "u6e80", 0x1F235 }, { "u6709", 0x1F236 }, { "u6708", 0x1F237 },
            { "u7533", 0x1F238 }, { "u5272", 0x1F239 }, { "u55b6", 0x1F23A } };
        // These code points don't follow from the names by any sum, so the table spells out each
        // pair.
        for (const auto &[name, point] : squared)
            QCOMPARE(entry(name).unicode, text({ point }));
        // Two code points without a joiner.
        QCOMPARE(entry(QStringLiteral("rainbow_flag")).unicode, text({ 0x1F3F3, 0x1F308 }));
        QCOMPARE(entry(QStringLiteral("eye_in_speech_bubble")).unicode, text({ 0x1F441, 0x1F5E8 }));
    }

    // Each row holds a first letter and the second letters that go with it. The flags list is
    // walked in step with the table, so the order of the entries is checked along with their names
    // and texts.
    void flagsSpellTheirRegions()
    {
        const char *const table[][2] = { { "a", "cdefgilmoqrstuwxz" }, { "b", "abdefghijlmnoqrstvwyz" },
            { "c", "acdfghiklmnopruvwxyz" }, { "d", "egjkmoz" }, { "e", "aceghrstu" }, { "f", "ijkmor" },
            { "g", "abdefghilmnpqrstuwy" }, { "h", "kmnrtu" }, { "i", "cdelmnoqrst" }, { "j", "emop" }, { "k", "eghimnprwyz" },
            { "l", "abcikrstuvy" }, { "m", "acdefghklmnopqrstuvwxyz" }, { "n", "acefgilopruz" }, { "o", "m" },
            { "p", "aefghklmnrstwy" }, { "q", "a" }, { "r", "eosuw" }, { "s", "abcdeghijklmnorstvxyz" },
            { "t", "acdfghjklmnortvwz" }, { "u", "agmsyz" }, { "v", "aceginu" }, { "w", "fs" }, { "x", "k" }, { "y", "et" },
            { "z", "amw" } };
        QVariantList::const_iterator it = EmojiLists::flags.cbegin();
        int count = 0;
        for (const auto &row : table)
            for (const char *second = row[1]; *second; ++second, ++it, ++count) {
                // Comes before the iterator is read: a list shorter than the table then fails here
                // instead of being read past its end.
                QVERIFY(it != EmojiLists::flags.cend());
                const Emoji e = it->value<Emoji>();
                const char first = row[0][0];
                QCOMPARE(e.shortname, QStringLiteral(":flag_%1%2:").arg(QLatin1Char(first)).arg(QLatin1Char(*second)));
                // Each letter maps to its regional indicator, counted from U+1F1E6 for a. For
                // flag_ac that is 0x1F1E6 + 0 and 0x1F1E6 + 2, so U+1F1E6 U+1F1E8.
                QCOMPARE(e.unicode, text({ char32_t(0x1F1E6 + first - 'a'), char32_t(0x1F1E6 + *second - 'a') }));
            }
        // The loop ends with the table and would not notice entries left over in the list.
        // Together with the size of 257 in listSizesAndEnds this shows that both end at the same
        // place.
        QCOMPARE(count, 257);
        QCOMPARE(entry(QStringLiteral("flag_gb")).unicode, text({ 0x1F1EC, 0x1F1E7 }));
    }

    // These names suggest another emoji or come in pairs that are easy to swap, such as umbrella
    // (U+2614) and umbrella2 (U+2602), so their texts are pinned one by one.
    void misleadingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unicode");
        QTest::newRow("pencil is the memo") << "pencil" << text({ 0x1F4DD });
        QTest::newRow("pencil2 is the pencil") << "pencil2" << text({ 0x270F });
        QTest::newRow("flags is the carp streamer") << "flags" << text({ 0x1F38F });
        QTest::newRow("date") << "date" << text({ 0x1F4C5 });
        QTest::newRow("calendar") << "calendar" << text({ 0x1F4C6 });
        QTest::newRow("beach_umbrella") << "beach_umbrella" << text({ 0x26F1 });
        QTest::newRow("umbrella2") << "umbrella2" << text({ 0x2602 });
        QTest::newRow("umbrella") << "umbrella" << text({ 0x2614 });
        QTest::newRow("snowman2") << "snowman2" << text({ 0x2603 });
        QTest::newRow("snowman") << "snowman" << text({ 0x26C4 });
        QTest::newRow("secret") << "secret" << text({ 0x3299 });
        QTest::newRow("relaxed stands bare") << "relaxed" << text({ 0x263A });
        QTest::newRow("heart stands bare") << "heart" << text({ 0x2764 });
    }

    void misleadingNames()
    {
        QFETCH(QString, name);
        QTEST(entry(name).unicode, "unicode");
    }

    // A second source for the plain entries: each is one code point that ICU counts as an emoji. The
    // review file lists them with ICU's names, for a person to read.
    void plainEntriesAreEmoji()
    {
        // The file lands one folder above the program and is replaced on each run.
        QFile review(QCoreApplication::applicationDirPath() + QStringLiteral("/../emoji-review.txt"));
        QVERIFY(review.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const Named &list : allLists) {
            review.write(QByteArray("# ") + list.name + '\n');
            for (const QVariant &v : *list.list) {
                const Emoji e = v.value<Emoji>();
                const QList<uint> points = e.unicode.toUcs4();
                QStringList names;
                for (uint p : points) {
                    // Filled with zeros, so a code point for which ICU delivers no name gives an
                    // empty string in the listing.
                    char name[128] = {};
                    // Has to be reset for every call: ICU functions return at once when they are
                    // handed a status that already holds a failure.
                    UErrorCode status = U_ZERO_ERROR;
                    u_charName(UChar32(p), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
                    names << QString::fromLatin1(name);
                }
                // One line per entry: short name, code points and ICU names, separated by tabs.
                // The arguments go in with a single arg() call, so nothing in an inserted value is
                // taken for a place marker.
                review.write(QStringLiteral("%1\t%2\t%3\n").arg(e.shortname, hex(e.unicode), names.join(QStringLiteral(" + "))).toUtf8());
                // Entries of several code points, such as flags, keycaps and skin tones, are only
                // listed, since the property belongs to a single code point.
                if (points.size() == 1)
                    QVERIFY2(u_hasBinaryProperty(UChar32(points.first()), UCHAR_EMOJI), qPrintable(e.shortname));
            }
        }
    }

    void readersShareTheListsData()
    {
        EmojiModel model;
        const QVariantList a = model.people();
        const QVariantList b = model.people();
        // isSharedWith compares the storage, not the contents. Equal lists that had been copied
        // entry by entry would fail here, which is the point: a view asking again must not cost a
        // copy of 207 records.
        QVERIFY(a.isSharedWith(b));
        QVERIFY(a.isSharedWith(EmojiLists::people));
        model.setCategory(QStringLiteral("symbols"));
        QVERIFY(model.model().isSharedWith(EmojiLists::symbols));
    }

    // The models.

    void newModelShowsTheEmptyHistory()
    {
        // init has emptied the settings, so there is nothing to load, and no category has been
        // chosen yet.
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QCOMPARE(model.model(), model.history());
        // The same comparison through the property system, the way QML reads both lists.
        QCOMPARE(model.property("model").toList(), model.property("history").toList());
    }

    void categorySelectsItsList()
    {
        EmojiModel model;
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        model.setCategory(QStringLiteral("people"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.model().size(), 207);
        // Choosing the category already shown must stay silent; a second signal would have views
        // rebuild the same list.
        model.setCategory(QStringLiteral("people"));
        QCOMPARE(changed.size(), 1);
    }

    // Labels match only in their exact spelling, so Flags with a capital counts as unknown just
    // like x.
    void unknownCategoryShowsTheHistory_data()
    {
        QTest::addColumn<QString>("category");
        QTest::newRow("other case") << "Flags";
        QTest::newRow("unknown") << "x";
        QTest::newRow("empty") << "";
    }

    void unknownCategoryShowsTheHistory()
    {
        QFETCH(QString, category);
        // One stored entry makes the history differ from an empty list, so falling back to it can
        // be told from showing nothing.
        writeHistory({ emojiVariant(QStringLiteral("a")) });
        EmojiModel model;
        // Leaves the initial state first. Otherwise the history would be on show already, and the
        // next call could pass without doing anything.
        model.setCategory(QStringLiteral("people"));
        model.setCategory(category);
        QCOMPARE(texts(model.model()), QStringList { "a" });
    }

    // The used emoji goes to the front, every stored entry with the same text goes away, and the
    // others keep their order. With a, b, a, c stored and a used, both old ones go and the result
    // is a, b, c.
    void usingAnEmoji_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("third to the front") << QStringList { "a", "b", "c", "d" } << "c" << QStringList { "c", "a", "b", "d" };
        QTest::newRow("new one lengthens") << QStringList { "a", "b" } << "x" << QStringList { "x", "a", "b" };
        QTest::newRow("first stays first") << QStringList { "a", "b" } << "a" << QStringList { "a", "b" };
        QTest::newRow("a stored duplicate goes") << QStringList { "a", "b", "a", "c" } << "a" << QStringList { "a", "b", "c" };
        QTest::newRow("empty history") << QStringList {} << "a" << QStringList { "a" };
    }

    void usingAnEmoji()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, used);
        QVariantList list;
        // Stored entries are named after their text, as :a:, while the used one is called :other:.
        // They match by text only, and the last check shows that the new record replaced the old
        // one.
        for (const QString &s : stored)
            list << emojiVariant(s, QStringLiteral(":%1:").arg(s));
        writeHistory(list);
        EmojiModel model;
        QSignalSpy history(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        model.emojiUsed(emojiVariant(used, QStringLiteral(":other:")));
        QCOMPARE(history.size(), 1);
        // Using an emoji announces historyChanged alone, even while the history is the list on
        // show, as it is in a new model.
        QCOMPARE(modelChanged.size(), 0);
        QTEST(texts(model.history()), "after");
        QCOMPARE(model.history().first().value<Emoji>().shortname, QStringLiteral(":other:"));
    }

    void manyEmojiAreAllKept()
    {
        EmojiModel model;
        // 300 uses run through 275 different symbols, so the first 25 are used twice. They move to
        // the front and are not added again, and the history has no upper limit that would cut it
        // below 275.
        for (int i = 0; i < 300; ++i)
            model.emojiUsed(EmojiLists::symbols.at(i % EmojiLists::symbols.size()));
        QCOMPARE(model.history().size(), 275);
    }

    // A restart: a new model over the same file, in a new process.
    void restartKeepsTheHistory()
    {
        if (ChildProcess::isChild()) {
            EmojiModel model;
            // Tells the two children apart: the first gets this variable and only writes, the
            // second goes on to the checks.
            if (qEnvironmentVariableIsSet("EMOJI_WRITE")) {
                // Each use goes to the front, so the second child must find these three in
                // reverse: people, food, then the image.
                model.emojiUsed(emojiVariant(QStringLiteral("image://emoji/party"), QStringLiteral(":party:")));
                model.emojiUsed(EmojiLists::food.first());
                model.emojiUsed(EmojiLists::people.first());
                return;
            }
            const QVariantList history = model.history();
            QCOMPARE(texts(history),
                (QStringList { EmojiLists::people.first().value<Emoji>().unicode, EmojiLists::food.first().value<Emoji>().unicode,
                    "image://emoji/party" }));
            QVERIFY(history.last().value<Emoji>().isCustom);
            QVERIFY(!history.first().value<Emoji>().isCustom);
            // The user's own file, apart from the client's settings.
            QCOMPARE(QFileInfo(QSettings().fileName()).absolutePath(),
                QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("org.quillmere.Veldora")));
            return;
        }
        // Both children get the same config folder below this one, so the second finds the file of
        // the first, and the user's own configuration is never touched.
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral("config"));
        const auto first = ChildProcess::runSelf({ QStringLiteral("restartKeepsTheHistory") },
            { { QStringLiteral("XDG_CONFIG_HOME"), config }, { QStringLiteral("EMOJI_WRITE"), QStringLiteral("1") },
                { QStringLiteral("VELDORA_TEST_CHILD"), QStringLiteral("1") } });
        // Checked before the second child starts, so that a failed write is reported as such and
        // not as a lost history.
        QVERIFY2(first.passed(), first.log().constData());
        const auto second = ChildProcess::runSelf({ QStringLiteral("restartKeepsTheHistory") },
            { { QStringLiteral("XDG_CONFIG_HOME"), config }, { QStringLiteral("VELDORA_TEST_CHILD"), QStringLiteral("1") } });
        QVERIFY2(second.passed(), second.log().constData());
    }

    // A hand-edited store: what can be read is read, nothing is written until an emoji is used, and
    // then the rest stays as it was.
    void handEditedStore_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("readable");
        // Lets QSettings write one record and cuts its encoded value out of the file, so the rows
        // below build on the real stored form without spelling it out here.
        const QByteArray rocket = [] {
            QSettings settings;
            settings.setValue(QStringLiteral("probe"), emojiVariant(QStringLiteral("\U0001F680"), QStringLiteral(":rocket:")));
            // Puts the value on disk; the file is read directly just below, past the QSettings
            // object.
            settings.sync();
            QFile file(settings.fileName());
            file.open(QIODevice::ReadOnly);
            const QByteArray all = file.readAll();
            // The 6 is the length of "probe=", so the cut runs from the first byte of the value up
            // to the end of the line.
            const int at = all.indexOf("probe=") + 6;
            settings.remove(QStringLiteral("probe"));
            return all.mid(at, all.indexOf('\n', at) - at);
        }();
        QTest::newRow("truncated variant") << rocket.left(rocket.size() / 2) << 1;
        QTest::newRow("a plain string") << QByteArray("hello") << 1;
        // INI separates list items by commas. The 42 is kept as an entry although it is no record,
        // which is why same() also has to compare plain variants.
        QTest::newRow("an int among the entries") << (rocket + ", 42, " + rocket) << 3;
        // The new name is as long as the old one, so the rest of the encoded value stays intact
        // and only the lookup of the type fails.
        QTest::newRow("unknown type") << QByteArray(rocket).replace("TWC::Emoji", "TWC::Emojo") << 0;
        QByteArray many = rocket;
        // Starts at 1 because many already holds one record: 1 + 9999 gives the 10 000 entries.
        for (int i = 1; i < 10000; ++i)
            many += ", " + rocket;
        QTest::newRow("10 000 entries") << many << 10000;
    }

    void handEditedStore()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, readable);
        const QString file = settingsFile();
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Written past QSettings, which would encode the value again and so repair just what
            // the row means to leave damaged.
            out.write("[Editor]\nemojis=" + value + "\n");
        }
        // Reads the file itself on each call. Going through QSettings would show its view of the
        // values and hide a rewrite of the bytes.
        const auto bytes = [&file] {
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        // Declared outside the scope because the history as first read is needed again after the
        // use, to compare entry by entry.
        QVariantList history;
        {
            EmojiModel model;
            history = model.history();
            QCOMPARE(history.size(), readable);
            model.setCategory(QStringLiteral("people"));
            QCOMPARE(model.model().size(), 207);
        }
        // Stands after the first model's scope, so a write from its destructor would be caught as
        // well. Reading the history and changing the category must leave every byte alone.
        QCOMPARE(bytes(), before);

        EmojiModel model;
        const QVariant used = emojiVariant(QStringLiteral("\U0001F389"), QStringLiteral(":tada:"));
        model.emojiUsed(used);
        QSettings().sync();
        const QVariantList after = model.history();
        // The used emoji occurs in none of the rows, so no entry is dropped as a duplicate and the
        // history grows by exactly one.
        QCOMPARE(after.size(), history.size() + 1);
        QCOMPARE(after.first().value<Emoji>().unicode, QStringLiteral("\U0001F389"));
        // The new entry sits at 0 and has pushed the rest down by one, so the old entry i is now
        // at i + 1, including those that are no records.
        for (int i = 0; i < history.size(); ++i)
            QVERIFY2(same(after.at(i + 1), history.at(i)), qPrintable(QString::number(i)));
    }

    void categoriesModel()
    {
        EmojiModel owner;
        QAbstractListModel *model = owner.emojiCategoriesModel();
        // A second call hands out the same object and not a new model.
        QCOMPARE(owner.emojiCategoriesModel(), model);
        // Checks the model's basic contract from here on and reports a breach as a failure of this
        // test.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 9);
        // The role numbers are fixed, since the calls to data() below and the names used from QML
        // both rest on them.
        QCOMPARE(model->roleNames(), (QHash<int, QByteArray> { { 0, "emoji" }, { 1, "label" } }));
        const QModelIndex row4 = model->index(4, 0);
        QCOMPARE(model->data(row4, 1).toString(), QStringLiteral("activity"));
        QCOMPARE(model->data(row4, 0).toString(), text({ 0x1F681 }));
        // A role beyond the two and an index that points to no row both give an invalid variant,
        // not an empty string.
        QVERIFY(!model->data(row4, 2).isValid());
        QVERIFY(!model->data(QModelIndex(), 0).isValid());
        QVERIFY(!model->data(QModelIndex(), 1).isValid());
    }
};

// Needs only a QCoreApplication: the models work without a window, so the test also runs where
// there is no display.
QTEST_GUILESS_MAIN(TestEmoji)
#include "tst_emoji.moc"
