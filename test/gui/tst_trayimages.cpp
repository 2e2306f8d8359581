// The tray engine's image providers: theme icons in a colour, the avatar placeholders, and images
// from a list of sources, which go out only to an account's own server.
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/iconutils.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include "accountmanager.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace TWC;

namespace {

// 8 x 8 is also the size trayImage asks for by default, so a test can read a middle pixel with no
// scaling in between.
QByteArray png(const QColor &color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The square runs from 2 to 6 on both axes. Drawn at 8 x 8 its edges fall on pixel borders, which
// leaves solid pixels inside and a clear border around them; tintedWith needs both. The fill is
// black so that a tint shows.
const QByteArray blackSquare = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\" viewBox=\"0 0 8 8\">"
                               "<rect x=\"2\" y=\"2\" width=\"4\" height=\"4\" fill=\"#000000\"/></svg>";

// Every opaque pixel has `color`, some pixel is opaque and some is clear.
bool tintedWith(const QImage &image, const QColor &color)
{
    // Without these two flags a fully clear image would pass, as it has no opaque pixel to
    // compare, and so would a plain filled rectangle. A null image has height 0, skips the loops
    // and gives false.
    bool opaque = false;
    bool clear = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                // Pixels with an alpha between 0 and 255, as on smoothed edges, neither fail the
                // image nor set a flag.
                if (pixel.rgb() != color.rgb())
                    return false;
                opaque = true;
            } else if (pixel.alpha() == 0) {
                clear = true;
            }
        }
    }
    return opaque && clear;
}

// One source of a tray image id.
QString encoded(const QString &source)
{
    // Slashes, semicolons and percent signs inside the source are escaped, so the plain ";"
    // between sources and the plain "/" before a colour stay unambiguous. An address that is
    // already encoded is encoded once more: "%23" becomes "%2523".
    return QString::fromLatin1(QUrl::toPercentEncoding(source));
}

// Runs the event loop until the response has finished, then takes the picture out of its texture
// factory, which the caller owns. A timeout after ten seconds or a missing factory gives a null
// image.
QImage awaitImage(QQuickImageResponse *response)
{
    QSignalSpy finished(response, &QQuickImageResponse::finished);
    if (!finished.wait(10000))
        return {};
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

} // namespace

// The tests share one server and one account, set up once in initTestCase. Tests that look at
// requests clear the server's log first, because it would otherwise still hold those of earlier
// tests.
class TestTrayImages : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;

    QImage trayImage(const QString &id, const QSize &size = QSize(8, 8))
    {
        TrayImageProvider provider;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        return awaitImage(response.get());
    }

    // The account's server is below "/sub", so the path boundary counts.
    QString own(const QString &path) const { return _f.at(QStringLiteral("/sub") + path).toString(QUrl::FullyEncoded); }

private slots:
    void initTestCase()
    {
        QVERIFY(_f.start());
        // The account's root is "/sub", not the server's root. An address such as "/subway/..."
        // therefore begins with the same letters without being below the account.
        _f.account->setUrl(_f.at(QStringLiteral("/sub")));
        _f.server.setImage(QStringLiteral("/sub/img/pic.png"), png(Qt::blue), "image/png");
        _f.server.setImage(QStringLiteral("/sub/img/square.svg"), blackSquare, "image/svg+xml");
        _f.server.setImage(QStringLiteral("/sub/img/empty"), QByteArray(), "image/png");
        _f.server.setImage(QStringLiteral("/sub/img/brackets"), "[]", "application/json");
        _f.server.setImage(QStringLiteral("/sub/img/broken.svg"), "<svg><rect", "image/svg+xml");
        _f.server.setImage(QStringLiteral("/sub/a;b#c/red"), png(Qt::blue), "image/png");
        // A real picture outside the account's root: a null result for it comes from the refusal
        // and not from a missing file.
        _f.server.setImage(QStringLiteral("/subway/img/pic.png"), png(Qt::blue), "image/png");
        _f.server.setImage(QStringLiteral("/sub/img/my file & 100% #1.png"), png(Qt::blue), "image/png");
        _f.server.setImage(QStringLiteral("/sub/img/my file & 100% #1.svg"), blackSquare, "image/svg+xml");
        // TrayImageProvider is created without an account, so the account has to be registered
        // with the application's manager before images are requested.
        AccountManager::instance()->addAccount(_f.account);
    }

    void svgImages_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<QColor>("tint");
        QTest::newRow("colour, requested size") << "folder.svg/#00ff00" << QSize(32, 32) << QSize(32, 32) << QColor(0, 255, 0);
        QTest::newRow("no size: 64 x 64") << "folder.svg/#00ff00" << QSize() << QSize(64, 64) << QColor(0, 255, 0);
        // 0 x 32 is a valid QSize but an empty one, and gives a different fallback from the row
        // above: 24 x 24 and not 64 x 64.
        QTest::newRow("zero width: the drawing's size") << "folder.svg/#00ff00" << QSize(0, 32) << QSize(24, 24) << QColor(0, 255, 0);
        QTest::newRow("white, recoloured base") << "delete.svg/white" << QSize(24, 24) << QSize(24, 24) << QColor(Qt::white);
        QTest::newRow("a named colour") << "search.svg/red" << QSize(16, 16) << QSize(16, 16) << QColor(Qt::red);
        // Splitting at "/" and dropping the empty parts leaves "clear.svg" and "#123456", the same
        // two parts a tidy id has.
        QTest::newRow("empty parts dropped") << "//clear.svg//#123456" << QSize(16, 16) << QSize(16, 16) << QColor(0x12, 0x34, 0x56);
    }

    void svgImages()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, tint);
        Ui::SvgImageProvider provider;
        QSize size;
        // Two sizes come back, one in the image and one in the out parameter. In the first row
        // these are 32 x 32 and 24 x 24.
        const QImage image = provider.requestImage(id, &size, requested);
        QCOMPARE(image.size(), expectedSize);
        QVERIFY(tintedWith(image, tint));
        QCOMPARE(size, QSize(24, 24)); // the drawing's own size
    }

    // Pure black comes ready-made from the theme's "black" folder; white has no "delete.svg" there.
    void readyMadeVariants()
    {
        // The row "white, recoloured base" above rests on this: with a white file in the theme it
        // would no longer exercise the recolouring.
        QVERIFY(!QFile::exists(QStringLiteral(":/client/theme/white/delete.svg")));
        Ui::SvgImageProvider provider;
        QSize size;
        const QImage change = provider.requestImage(QStringLiteral("change.svg"), &size, {});
        QCOMPARE(change.size(), QSize(64, 64));
        const QImage expected = QIcon(QStringLiteral(":/client/theme/black/change.svg")).pixmap(QSize(64, 64)).toImage();
        // Images of different formats compare as unequal even if they look the same, so both are
        // brought to one format first.
        QCOMPARE(change.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(Ui::IconUtils::themeColorFolderName(Qt::black), QStringLiteral("black"));
        QCOMPARE(Ui::IconUtils::themeColorFolderName(Qt::white), QStringLiteral("white"));
        QCOMPARE(Ui::IconUtils::themeColorFolderName(QColor(0xAB, 0xCD, 0xEF, 10)), QStringLiteral("#abcdef"));
    }

    void badSvgIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("log");
        QTest::newRow("not a colour") << "folder.svg/notacolour" << "Image id is incorrect!";
        QTest::newRow("empty") << "" << "Image id is incorrect!";
        QTest::newRow("slashes only") << "///" << "Image id is incorrect!";
        // The colour at the end is valid, so the refusal is for the path in front of it.
        QTest::newRow("climbing out") << "../../etc/x.svg/red" << "Image id is incorrect!";
        QTest::newRow("no such icon") << "no-such-icon.svg/red" << "Failed to find base SVG file for";
    }

    void badSvgIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, log);
        LogCapture capture;
        Ui::SvgImageProvider provider;
        QSize size;
        QVERIFY(provider.requestImage(id, &size, QSize(16, 16)).isNull());
        QVERIFY2(capture.contains(log), qPrintable(capture.formatted().join(QLatin1Char('\n'))));
    }

    void avatarPlaceholders()
    {
        ImageProvider provider;
        for (const QString &id : { QStringLiteral("fallbackWhite"), QStringLiteral("fallbackBlack") }) {
            std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
            QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
            QVERIFY(finished.wait());
            const QImage image = static_cast<ImageResponse *>(response.get())->image();
            QCOMPARE(image.size(), QSize(128, 128));
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
            QVERIFY(image.pixelColor(64, 22).alpha() > 0); // the head's outline: the placeholder is drawn
        }
        // An id that matches nothing still has to emit finished, because the QML engine waits for
        // that signal; the null image is what tells of the failure.
        std::unique_ptr<QQuickImageResponse> unknown(provider.requestImageResponse(QStringLiteral("no-such-account"), {}));
        QSignalSpy finished(unknown.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait());
        QVERIFY(static_cast<ImageResponse *>(unknown.get())->image().isNull());
    }

    // What each id yields: "blue" the PNG, "red" a tinted SVG, "" nothing; and which paths were asked.
    void sources_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("yields");
        QTest::addColumn<QStringList>("asked");
        const QUrl base = _f.at(QStringLiteral("/sub/img/pic.png"));
        QUrl otherHost = base;
        otherHost.setHost(QStringLiteral("localhost"));
        QUrl otherPort = base;
        otherPort.setPort(base.port() + 1);
        const QString pic = own(QStringLiteral("/img/pic.png"));
        const QString square = own(QStringLiteral("/img/square.svg"));
        const QString empty = own(QStringLiteral("/img/empty"));
        const QString brackets = own(QStringLiteral("/img/brackets"));
        const QStringList none;

        QTest::newRow("the account's server") << encoded(pic) << "blue" << QStringList{"/sub/img/pic.png"};
        QTest::newRow("unencoded source") << pic << "blue" << QStringList{"/sub/img/pic.png"};
        // The id has the form first;second/red. The sources are asked in order until one gives a
        // picture, and the colour tints the SVG that does.
        QTest::newRow("two sources, tinted red, empty body first")
            << encoded(empty) + ";" + encoded(square) + "/red" << "red" << QStringList{"/sub/img/empty", "/sub/img/square.svg"};
        QTest::newRow("\"[]\" moves to the next") << encoded(brackets) + ";" + encoded(pic) << "blue"
                                                  << QStringList{"/sub/img/brackets", "/sub/img/pic.png"};
        QTest::newRow("unreadable SVG moves to the next") << encoded(own("/img/broken.svg")) + ";" + encoded(pic) << "blue"
                                                          << QStringList{"/sub/img/broken.svg", "/sub/img/pic.png"};
        QTest::newRow("only empty answers") << encoded(empty) + ";" + encoded(brackets) << ""
                                            << QStringList{"/sub/img/empty", "/sub/img/brackets"};
        // own() turns "#" into "%23" and encoded() makes that "%2523". One decoding brings back
        // "%23", which is what the server must see. The slash before "red" is escaped too, so it
        // does not split off a colour.
        QTest::newRow(";, # and a colour name in the path")
            << encoded(own(QStringLiteral("/a;b#c/red"))) << "blue" << QStringList{"/sub/a;b%23c/red"};
        // "drawn" matches neither colour in sources(), which then checks the size alone. Nothing
        // is fetched for a resource.
        QTest::newRow("a theme resource") << ":/client/theme/folder.svg" << "drawn" << none;
        QTest::newRow("another host") << otherHost.toString() << "" << none;
        QTest::newRow("another port") << otherPort.toString() << "" << none;
        // The account's address as text in front of another server's.
        QTest::newRow("address as text prefix, other port")
            << QStringLiteral("http://127.0.0.1:") + QString::number(base.port()) + QStringLiteral("0/sub/img/pic.png") << "" << none;
        QTest::newRow("path prefix without boundary") << _f.at(QStringLiteral("/subway/img/pic.png")).toString() << "" << none;
        QTest::newRow("account address as user info")
            << QStringLiteral("http://127.0.0.1:%1@127.0.0.2:%1/sub/img/pic.png").arg(base.port()) << "" << none;
        QTest::newRow("no scheme") << "/sub/img/pic.png" << "" << none;
        QTest::newRow("a local file") << "file:///etc/hostname" << "" << none;
        // Unlike an empty answer, a refused source ends the whole list: the second one would have
        // been allowed, yet no request is made.
        QTest::newRow("first refused, second not tried") << otherHost.toString() + ";" + encoded(pic) << "" << none;
    }

    void sources()
    {
        QFETCH(QString, id);
        QFETCH(QString, yields);
        QFETCH(QStringList, asked);
        _f.server.clearRequests();
        const QImage image = trayImage(id);
        if (yields.isEmpty()) {
            QVERIFY(image.isNull());
        } else {
            QCOMPARE(image.size(), QSize(8, 8));
            if (yields == QLatin1String("blue"))
                QCOMPARE(image.pixelColor(4, 4).rgb(), QColor(Qt::blue).rgb());
            else if (yields == QLatin1String("red"))
                QVERIFY(tintedWith(image, Qt::red));
        }
        // The lists are compared in order and in full, so an extra request or a wrong order of
        // sources fails the row.
        QStringList paths;
        for (const LoggedRequest &request : requestsTo(_f.server, "GET")) {
            // The account's own connection checks run beside.
            if (request.target.contains("status.php") || request.target.contains("/ocs/") || request.target.contains("/index.php/"))
                continue;
            paths << QString::fromLatin1(request.target);
            QVERIFY(request.header("Authorization").startsWith("Basic "));
        }
        QCOMPARE(paths, asked);
    }

    // File-type icons of local paths, whatever characters the path holds.
    // The ids an activity row hands to QML: each source encoded, so that a space, "&", "%" or "#"
    // in a file name gives the right request, for the thumbnail and for the tinted icon alike.
    void activityImageIds()
    {
        // The encoded form of "my file & 100% #1": "%" is written "%25" and "#" is "%23", while
        // "&" may stand plain in a path.
        const QString name = QStringLiteral("my%20file%20&%20100%25%20%231");
        const QString base = _f.server.url().toString() + QStringLiteral("sub/img/");
        const QString thumbnail = base + name + QStringLiteral(".png");
        const QString icon = base + name + QStringLiteral(".svg");
        Activity a;
        a._type = Activity::ActivityType;
        a._id = 1;
        a._iconSource = icon;
        a._previewList.append(PreviewData { thumbnail, {}, QStringLiteral("image/png"), 1, QStringLiteral("files"), false, QStringLiteral("my file & 100% #1.png") });
        ActivityListModel model;
        model.addEntriesToActivityList({ a });
        const QString prefix = QStringLiteral("image://tray-image-provider/");
        const QString thumbnailId = model.data(model.index(0), ActivityListModel::ThumbnailRole).toMap().value(QStringLiteral("source")).toString();
        const QString iconId = model.data(model.index(0), ActivityListModel::IconRole).toString();
        QVERIFY2(thumbnailId.startsWith(prefix), qPrintable(thumbnailId));
        QVERIFY2(iconId.startsWith(prefix), qPrintable(iconId));

        _f.server.clearRequests();
        // The QML engine strips the scheme and the provider's name before it calls a provider, so
        // the test does the same.
        const QImage picture = trayImage(thumbnailId.mid(prefix.size()));
        QCOMPARE(picture.size(), QSize(8, 8));
        QCOMPARE(picture.pixelColor(4, 4).rgb(), QColor(Qt::blue).rgb());
        // QML tints the icon: the source, "/" and the colour.
        const QImage tinted = trayImage(iconId.mid(prefix.size()) + QStringLiteral("/#ff0000"));
        QVERIFY(tintedWith(tinted, Qt::red));
        QStringList paths;
        for (const LoggedRequest &request : requestsTo(_f.server, "GET")) {
            if (request.target.startsWith("/sub/img/"))
                paths << QString::fromLatin1(request.target);
        }
        // Each name arrives encoded exactly once. Encoding it again on the way would show as
        // "%2520" in place of "%20".
        QCOMPARE(paths, (QStringList { QStringLiteral("/sub/img/") + name + QStringLiteral(".png"), QStringLiteral("/sub/img/") + name + QStringLiteral(".svg") }));
    }

    void fileIcons()
    {
        QTemporaryDir dir;
        // The folder's name literally holds "%25". One decoding too many would turn it into "%",
        // and the path would no longer exist.
        const QString folder = dir.filePath(QStringLiteral("a;b#c %25"));
        QVERIFY(QDir().mkpath(folder));
        // Named like a colour, to show that the path's last part is not mistaken for the tint.
        const QString file = folder + QStringLiteral("/red");
        QVERIFY(TestFiles::writeFile(file, "text"));
        for (const QString &path : { file, folder }) {
            const QImage image = trayImage(encoded(QStringLiteral(":/fileicon") + path) + QStringLiteral("/red"), QSize(16, 16));
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), QSize(16, 16));
        }
    }

    // The engine asks from its image threads; the download runs on the account's thread.
    void requestFromAWorkerThread()
    {
        QObject context;
        QThread worker;
        context.moveToThread(&worker);
        worker.start();
        TrayImageProvider provider;
        QQuickImageResponse *response = nullptr;
        // The blocking call returns after the lambda has run in the worker, so `response` is set
        // and the captured references are still alive. It would deadlock if context still belonged
        // to the calling thread.
        QMetaObject::invokeMethod(
            &context, [&] { response = provider.requestImageResponse(encoded(own("/img/pic.png")), QSize(8, 8)); },
            Qt::BlockingQueuedConnection);
        QVERIFY(response);
        QCOMPARE(response->thread(), &worker);
        const QImage image = awaitImage(response);
        QCOMPARE(image.pixelColor(4, 4).rgb(), QColor(Qt::blue).rgb());
        // The response is deleted through its own thread's event loop, since it is not an object
        // of this thread.
        QMetaObject::invokeMethod(response, &QObject::deleteLater);
        worker.quit();
        QVERIFY(worker.wait(5000));
    }
};

// A GUI application object is needed here, because QIcon and QPixmap do not work without one.
QTEST_MAIN(TestTrayImages)
#include "tst_trayimages.moc"
