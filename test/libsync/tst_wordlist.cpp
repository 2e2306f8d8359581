// The mnemonic word list and the drawing of words from it.

#include "wordlist.h"

#include "failingrandom.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace TWC;

// The tests reach the list only through its drawing function. A draw of 2048 words without repeats
// holds the whole list, so sorting it gives the list back for the checks of shape, prefixes and
// checksum, and the same draw is the reference for smaller ones. The other cases cover counts out
// of range, chance, a failing random source and joining.
class TestWordList : public QObject
{
    Q_OBJECT

private slots:
    void testAllWordsAreTheEnglishBip39List()
    {
        QStringList words = WordList::getRandomWords(2048);
        QCOMPARE(words.size(), 2048);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 2048);
        words.sort();
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));
        const QRegularExpression shape(QStringLiteral("^[a-z]{3,8}$"));
        QSet<QString> prefixes;
        for (const QString &word : std::as_const(words)) {
            QVERIFY2(shape.match(word).hasMatch(), qPrintable(word));
            // Four letters are enough to tell any two words apart. A three-letter word goes in
            // whole, because left() returns all of a shorter string.
            prefixes.insert(word.left(4));
        }
        QCOMPARE(prefixes.size(), 2048);
        // The published checksum of english.txt, one word a line in list order.
        const QByteArray file = words.join(QLatin1Char('\n')).toLatin1() + '\n';
        QCOMPARE(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex(),
            QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));
    }

    void testDraws_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("a mnemonic") << 12 << 12;
        // One more than the list holds cannot be drawn without a repeat. The answer is then an
        // empty list, not one shortened to 2048 words.
        QTest::newRow("too many") << 2049 << 0;
        QTest::newRow("negative") << -1 << 0;
    }

    void testDraws()
    {
        QFETCH(int, count);
        QFETCH(int, expected);
        const QStringList all = WordList::getRandomWords(2048);
        const QStringList words = WordList::getRandomWords(count);
        QCOMPARE(words.size(), expected);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), expected);
        for (const QString &word : words)
            QVERIFY(all.contains(word));
    }

    void testDrawsDiffer()
    {
        // Two ordered draws of 12 from 2048 words agree by chance about once in 2^132, so equal
        // lists mean that the draw repeats itself.
        QVERIFY(WordList::getRandomWords(12) != WordList::getRandomWords(12));
    }

    void testRandomFailureGivesNoWords()
    {
        FailingRandom failing;
        QCOMPARE(WordList::getRandomWords(12), QStringList());
    }

    void testUnifiedString()
    {
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("ability")}),
            QStringLiteral("abandonability"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "tst_wordlist.moc"
