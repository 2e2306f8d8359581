/*
 * Checks the icons and the ring sound that are built in as Qt resources. Most icon tests draw an
 * SVG on a transparent image, gather the opaque pixels into an Ink and compare their number,
 * brightness and colour with what that kind of icon must have. The two name lists feed both the
 * data rows and the contact sheet, so a name added there is covered by both. Theme is also asked
 * directly for icons by status. The sound is checked by reading its WAV header at fixed offsets.
 */
#include "syncresult.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QtEndian>

using namespace TWC;

namespace {

// The leading ":" means Qt's resource system. The path ends in a slash, so names are appended
// directly.
const QString themeRoot = QStringLiteral(":/client/theme/");

const QStringList trayStateNames { "state-ok", "state-sync", "state-pause", "state-offline", "state-warning", "state-error", "state-info" };

// Glyphs the tray window tints with a palette colour.
const QStringList glyphNames { "account-group", "activity", "add", "add-bordered", "brevan", "calendar",
    "caret-down", "change", "change-bordered", "chevron-double-up", "clear", "close", "comment", "delete",
    "delete-bordered", "edit", "email", "expand-less-black", "folder", "lock-broken", "lock-https",
    "magnifying-glass", "more", "more-apps", "parlo-bordered", "reply", "search", "send", "state-error",
    "state-info", "state-warning", "wizard-groupware", "wizard-parlo" };

// The fill is needed because a new QImage holds undefined pixels. A file that cannot be loaded
// draws nothing, so the result stays fully transparent and inkOf() counts 0 pixels.
QImage render(const QString &file, int size)
{
    QSvgRenderer renderer(file);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// The lightest and darkest value of the pixels drawn, and whether any has a colour.
struct Ink
{
    // The limits start at the wrong ends so that the first pixel replaces them. On a blank image
    // they stay at 0 and 255, which is just what the black and white icons are expected to show,
    // so the tests check drawn first.
    int drawn = 0;
    int lightest = 0;
    int darkest = 255;
    bool coloured = false;
};

Ink inkOf(const QImage &image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() < 255)
                continue; // edges blend with the background
            ++ink.drawn;
            ink.lightest = std::max(ink.lightest, c.value());
            ink.darkest = std::min(ink.darkest, c.value());
            // Saturation runs from 0 to 255 and is 0 for any grey, so slight tints below the limit
            // do not count as colour.
            ink.coloured = ink.coloured || c.hsvSaturation() > 100;
        }
    }
    return ink;
}

QString screenshotPath(const QString &name)
{
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/theme"));
    dir.mkpath(QStringLiteral("."));
    return dir.absoluteFilePath(name + QStringLiteral(".png"));
}

} // namespace

class TestThemeIcons : public QObject {
    Q_OBJECT

private slots:
    void glyphs_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : glyphNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    // Tinting paints over whatever is drawn, so a glyph is one dark ink on a clear ground.
    void glyphs()
    {
        QFETCH(QString, name);
        const QString file = themeRoot + name + QStringLiteral(".svg");
        QSvgRenderer renderer(file);
        QVERIFY2(renderer.isValid(), qPrintable(file));
        QCOMPARE(renderer.viewBox(), QRect(0, 0, 24, 24));
        // At 48 pixels each unit of the 24-unit view box covers two pixels, which leaves more
        // fully opaque pixels inside thin strokes.
        const Ink ink = inkOf(render(file, 48));
        QVERIFY(ink.drawn > 20);
        QVERIFY(!ink.coloured);
        // If even the lightest opaque pixel has value 0, all of them are black.
        QCOMPARE(ink.lightest, 0);
        // A clear corner rules out a glyph drawn on a filled background.
        QCOMPARE(QColor::fromRgba(render(file, 48).pixel(0, 0)).alpha(), 0);
    }

    void trayStates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("flavour");
        for (const QString &name : trayStateNames) {
            // Seven states in three flavours make 21 rows.
            for (const char *flavour : { "colored", "black", "white" })
                QTest::addRow("%s %s", qPrintable(name), flavour) << name << QString::fromLatin1(flavour);
        }
    }

    // Coloured states carry their colour; the monochrome ones are all black or all white, for light and dark panels.
    void trayStates()
    {
        QFETCH(QString, name);
        QFETCH(QString, flavour);
        const QString file = themeRoot + flavour + QLatin1Char('/') + name + QStringLiteral(".svg");
        QVERIFY2(QSvgRenderer(file).isValid(), qPrintable(file));
        const Ink ink = inkOf(render(file, 32));
        QVERIFY(ink.drawn > 30);
        if (flavour == QLatin1String("colored")) {
            QVERIFY(ink.lightest == 255); // the white glyph on the disc
            // These two may be plain grey. They are exempt from the check, not forbidden to have
            // colour.
            if (name != QLatin1String("state-pause") && name != QLatin1String("state-offline"))
                QVERIFY(ink.coloured);
        } else if (flavour == QLatin1String("black")) {
            QCOMPARE(ink.lightest, 0);
        } else {
            QCOMPARE(ink.darkest, 255);
        }
    }

    void themeFindsItsIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("mono");
        for (const auto status : { SyncResult::Success, SyncResult::SyncRunning, SyncResult::Paused, SyncResult::Problem, SyncResult::Error }) {
            QTest::addRow("status %d", int(status)) << int(status) << false;
            QTest::addRow("status %d, mono", int(status)) << int(status) << true;
        }
    }

    void themeFindsItsIcons()
    {
        QFETCH(int, status);
        QFETCH(bool, mono);
        Theme *theme = Theme::instance();
        // The theme is a shared instance, so the setting is put back to false at the end for
        // whatever runs next.
        theme->setSystrayUseMonoIcons(mono);
        const QIcon icon = theme->syncStateIcon(SyncResult::Status(status), true);
        QVERIFY(!icon.isNull());
        // QIcon may return a smaller pixmap than asked for, so this shows that the full size is
        // available.
        QCOMPARE(icon.pixmap(32).size(), QSize(32, 32));
        QVERIFY(!theme->applicationIcon().isNull());
        QVERIFY(!theme->folderOfflineIcon(true).isNull());
        theme->setSystrayUseMonoIcons(false);
    }

    // One ring of a few seconds: played nine times it lasts about 45 s.
    void ringSound()
    {
        QFile file(themeRoot + QStringLiteral("call-notification.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        // The plain header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
        // the start of the data chunk. The raw reads below go up to byte 43, so the length must be
        // known first.
        QVERIFY(wav.size() > 44);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1)); // PCM
        const auto channels = qFromLittleEndian<quint16>(wav.constData() + 22);
        const auto rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        const auto bits = qFromLittleEndian<quint16>(wav.constData() + 34);
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        const auto dataBytes = qFromLittleEndian<quint32>(wav.constData() + 40);
        // The samples must reach exactly to the end of the file, with no further chunk after them.
        QCOMPARE(qsizetype(dataBytes), wav.size() - 44);
        // Bytes divided by bytes per second. For example, 16-bit mono at 44100 Hz uses 88200 bytes
        // a second, so 441000 bytes last 5 s.
        const double seconds = double(dataBytes) / (rate * channels * (bits / 8));
        QVERIFY2(seconds > 4 && seconds < 6, qPrintable(QString::number(seconds)));
    }

    // Every icon on a light and a dark ground, at 16 and 48 px, for a person to look at.
    void contactSheet()
    {
        QStringList files;
        for (const QString &name : glyphNames)
            files << themeRoot + name + QStringLiteral(".svg");
        for (const char *flavour : { "colored", "black", "white" }) {
            for (const QString &name : trayStateNames)
                files << themeRoot + QLatin1String(flavour) + QLatin1Char('/') + name + QStringLiteral(".svg");
        }
        for (const char *status : { "online", "away", "dnd", "invisible" })
            files << themeRoot + QStringLiteral("colored/user-status-%1.svg").arg(QLatin1String(status));
        files << themeRoot + QStringLiteral("colored/veldora-icon.svg") << themeRoot + QStringLiteral("black/user.svg")
              << themeRoot + QStringLiteral("white/user.svg");
        // The large icon spans 4 to 52 and the small one 54 to 70, so both fit side by side in 72
        // pixels.
        const int cell = 72;
        const int columns = 8;
        // Rounds up, so a last row that is only partly filled still gets its space: 61 files need
        // (61 + 7) / 8 = 8 rows.
        const int rows = int((files.size() + columns - 1) / columns);
        QImage sheet(columns * cell * 2, rows * cell, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        painter.fillRect(0, 0, columns * cell, sheet.height(), QColor(0xf4, 0xf4, 0xf4));
        painter.fillRect(columns * cell, 0, columns * cell, sheet.height(), QColor(0x20, 0x22, 0x25));
        for (int i = 0; i < files.size(); ++i) {
            for (int half = 0; half < 2; ++half) {
                // File 9 lands in column 1 of row 1, at (72, 72) on the light half and at (648,
                // 72) on the dark one.
                const QPoint origin((i % columns) * cell + half * columns * cell, (i / columns) * cell);
                QSvgRenderer renderer(files.at(i));
                renderer.render(&painter, QRectF(origin + QPoint(4, 12), QSizeF(48, 48)));
                renderer.render(&painter, QRectF(origin + QPoint(54, 12), QSizeF(16, 16)));
            }
        }
        painter.end();
        // Only a failed save fails this test. A file that cannot be drawn just leaves its cell
        // empty.
        QVERIFY(sheet.save(screenshotPath(QStringLiteral("icons"))));
    }
};

QTEST_MAIN(TestThemeIcons)
#include "tst_themeicons.moc"
