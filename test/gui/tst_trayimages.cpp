// The tray engine's image providers: theme icons in a colour, the avatar placeholders, and images
// from a list of sources, which go out only to an account's own server.
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include "accountmanager.h"
#include "serverfixture.h"
#include "testfiles.h"

#include <QBuffer>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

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

} // namespace

class TestTrayImages : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;

    QImage trayImage(const QString &id)
    {
        TrayImageProvider provider;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(8, 8)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (!finished.wait(10000))
            return {};
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image() : QImage();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_f.start());
        QVERIFY(_f.writeFile("alice/pic.png", png(Qt::red)));
        AccountManager::instance()->addAccount(_f.account);
    }

    void svgInAColour()
    {
        Ui::SvgImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(QStringLiteral("folder.svg/#00ff00"), &size, QSize(32, 32));
        QCOMPARE(image.size(), QSize(32, 32));
        bool sawGreen = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel.rgb(), QColor(0, 255, 0).rgb());
                    sawGreen = true;
                }
            }
        }
        QVERIFY(sawGreen);
        QVERIFY(provider.requestImage(QStringLiteral("folder.svg/notacolour"), &size, {}).isNull());
        QVERIFY(provider.requestImage(QStringLiteral("../../etc/x.svg/red"), &size, {}).isNull());
    }

    void avatarPlaceholders()
    {
        ImageProvider provider;
        QSize size;
        for (const QString &id : { QStringLiteral("fallbackWhite"), QStringLiteral("fallbackBlack") }) {
            const QImage image = provider.requestImage(id, &size, {});
            QCOMPARE(image.size(), QSize(128, 128));
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        }
        QVERIFY(provider.requestImage(QStringLiteral("no-such-account"), &size, {}).isNull());
    }

    void sources_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("loads");
        const QUrl own = _f.at(QStringLiteral("/remote.php/dav/files/alice/pic.png"));
        QUrl otherHost = own;
        otherHost.setHost(QStringLiteral("localhost"));
        QUrl otherPort = own;
        otherPort.setPort(own.port() + 1);
        QTest::newRow("the account's server") << own.toString() << true;
        QTest::newRow("a theme resource") << ":/client/theme/folder.svg" << true;
        QTest::newRow("another host") << otherHost.toString() << false;
        QTest::newRow("another port") << otherPort.toString() << false;
        // The account's address as text in front of another server's.
        QTest::newRow("account address as user info")
            << QStringLiteral("http://127.0.0.1:%1@127.0.0.2:%1/remote.php/dav/files/alice/pic.png").arg(own.port()) << false;
        QTest::newRow("no scheme") << "/remote.php/dav/files/alice/pic.png" << false;
        QTest::newRow("a local file") << "file:///etc/hostname" << false;
        QTest::newRow("first refused, second not tried") << otherHost.toString() + ";" + own.toString() << false;
        QTest::newRow("percent-encoded source") << QString::fromLatin1(QUrl::toPercentEncoding(own.toString())) << true;
    }

    void sources()
    {
        QFETCH(QString, id);
        QFETCH(bool, loads);
        _f.server.clearRequests();
        const QImage image = trayImage(id);
        QCOMPARE(!image.isNull(), loads);
        if (loads)
            return;
        for (const LoggedRequest &request : requestsTo(_f.server, "GET"))
            QVERIFY(!request.target.endsWith("/pic.png"));
    }
};

QTEST_MAIN(TestTrayImages)
#include "tst_trayimages.moc"
