// The Debian package that scripts/package.sh makes, as a user's system would see it: its files unpacked
// into a folder of their own, checked by Debian's own validators and run from there against the test
// server: both programs start, the plug-ins find their libraries, and veldoracmd reads the installed
// system exclude list.
#include "testserver.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPluginLoader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {
// These tests unpack the Debian package into a temporary root and try the unpacked tree without
// installing it. initTestCase() fills _root and finds the library folder; the later slots depend
// on both, build their paths with at() and start programs through run(), mostly with environment()
// so that libraries and settings come from the temporary folders. lintian alone reads the package
// file itself. The last slot adds a line to the unpacked exclude list, so it changes the tree the
// other slots share. The login here serves the test server, the sync command and the final queries
// alike.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret");

// The exit code stays -1 unless the program ended normally, so a test for 0 also fails for a
// program that did not start, ran too long or crashed. The output then says more.
struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    // Start and end are waited for separately, and only the wait for the end uses timeoutMs. After
    // kill() the second wait lets the process really end before its remaining output is read.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = "did not run: " + process.errorString().toUtf8() + '\n';
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    // Appended, not assigned, so that what a killed program had already printed follows the error
    // text.
    result.output += process.readAll();
    return result;
}
} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    QTemporaryDir _home;
    QString _libraries; // usr/lib/<architecture> below the root

    QString at(const QString &path) const { return _root.filePath(path); }

    // The unpacked programs find the unpacked libraries as an installed system finds its own.
    QProcessEnvironment environment() const
    {
        // Starting from the caller's environment keeps PATH and the like. The library path is
        // replaced, not extended, and the home and XDG folders move to _home, so the programs
        // neither read nor change the settings of whoever runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), _libraries);
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.filePath(QStringLiteral("run")));
        // With the offscreen platform the graphical program starts without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    static void requireTool(const char *name)
    {
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QString::fromLatin1(name))));
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole test class, so a build without a package does
        // not count as a failure.
        if (!QFileInfo::exists(QStringLiteral(VELDORA_PACKAGE_FILE)))
            QSKIP("no package: scripts/package.sh makes " VELDORA_PACKAGE_FILE);
        QVERIFY(_root.isValid() && _home.isValid());
        QVERIFY(QDir().mkpath(_home.filePath(QStringLiteral("run"))));
        // The XDG rules want the runtime folder to be open to its owner only, and Qt warns about
        // other permissions, which would end up in the merged output.
        QFile::setPermissions(_home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        requireTool("dpkg-deb");
        // The option -x only extracts the file tree. It runs no maintainer scripts, registers
        // nothing with the system and needs no root rights.
        const Run unpacked = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), QStringLiteral(VELDORA_PACKAGE_FILE), _root.path() });
        QVERIFY2(unpacked.exitCode == 0, unpacked.output.constData());
        // The folder below usr/lib is named after the architecture, so it is found by searching
        // for the versioned library and not written down.
        QDirIterator libs(at(QStringLiteral("usr/lib")), { QStringLiteral("libveldorasync.so.*") }, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(libs.hasNext(), "the package holds no libveldorasync");
        _libraries = QFileInfo(libs.next()).absolutePath();
    }

    // Every file stands where a Linux system keeps its kind, and nothing else is in the package.
    void layout()
    {
        const QString lib = QDir(_root.path()).relativeFilePath(_libraries);
        const QStringList expected { "usr/bin/veldora", "usr/bin/veldoracmd", lib + "/libveldorasync.so.3", lib + "/libveldora_trelm.so.3",
            lib + "/veldora/plugins/libveldorasync_vfs_suffix.so", lib + "/veldora/plugins/libveldorasync_vfs_cfapi.so",
            "etc/Veldora/sync-exclude.lst", "usr/share/applications/org.quillmere.Veldora.desktop",
            "usr/share/metainfo/org.quillmere.Veldora.metainfo.xml", "usr/share/icons/hicolor/scalable/apps/org.quillmere.Veldora.svg",
            "usr/share/icons/hicolor/symbolic/apps/org.quillmere.Veldora-symbolic.svg", "usr/share/doc/veldora/copyright", "usr/share/doc/veldora/changelog.gz" };
        for (const QString &path : expected)
            QVERIFY2(QFileInfo::exists(at(path)), qPrintable(path));
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
            const QString icon = QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/org.quillmere.Veldora.png").arg(size);
            // An image that is missing or cannot be read has the size 0x0, so this one comparison
            // checks presence, format and dimensions. The folder 22x22 must hold an image of
            // exactly 22 by 22 pixels.
            QVERIFY2(QImage(at(icon)).size() == QSize(size, size), qPrintable(icon));
        }
        const QStringList places { "usr/bin/", lib + "/", "usr/share/applications/", "usr/share/metainfo/", "usr/share/icons/hicolor/",
            "usr/share/doc/veldora/", "etc/Veldora/" };
        // Hidden files are listed too, so a stray dot file also fails the test. Folders are not
        // listed, so an empty one goes unnoticed.
        QDirIterator all(_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString path = QDir(_root.path()).relativeFilePath(all.next());
            QVERIFY2(std::any_of(places.begin(), places.end(), [&path](const QString &place) { return path.startsWith(place); }), qPrintable(path));
        }
    }

    void validators()
    {
        requireTool("desktop-file-validate");
        requireTool("appstreamcli");
        const Run desktop = run(QStringLiteral("desktop-file-validate"), { at(QStringLiteral("usr/share/applications/org.quillmere.Veldora.desktop")) });
        // The validator can print warnings and hints and still exit with 0, so its output must be
        // empty as well.
        QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(), desktop.output.constData());
        // With --no-net the links in the metadata are not looked up, so the result does not depend
        // on a network.
        const Run appstream = run(QStringLiteral("appstreamcli"),
            { QStringLiteral("validate"), QStringLiteral("--no-net"), at(QStringLiteral("usr/share/metainfo/org.quillmere.Veldora.metainfo.xml")) });
        QVERIFY2(appstream.exitCode == 0, appstream.output.constData());
    }

    void lintianFindsNoError()
    {
        requireTool("lintian");
        // Only findings of the level error change the exit code; warnings are let through. The
        // limit of 280 seconds replaces the usual 120 and stays below the five minutes Qt Test
        // allows a test function by default.
        const Run lintian = run(QStringLiteral("lintian"), { QStringLiteral("--fail-on"), QStringLiteral("error"), QStringLiteral(VELDORA_PACKAGE_FILE) },
            QProcessEnvironment::systemEnvironment(), 280000);
        QVERIFY2(lintian.exitCode == 0, lintian.output.constData());
    }

    void programsStart()
    {
        for (const QString &program : { QStringLiteral("veldora"), QStringLiteral("veldoracmd") }) {
            const Run version = run(at(QStringLiteral("usr/bin/") + program), { QStringLiteral("--version") }, environment());
            QVERIFY2(version.exitCode == 0, version.output.constData());
            QVERIFY2(version.output.contains(VELDORA_VERSION), version.output.constData());
        }
    }

    // The plug-ins carry their metadata and load with the package's own libraries.
    void pluginsLoad()
    {
        for (const QString &name : { QStringLiteral("suffix"), QStringLiteral("cfapi") }) {
            const QString plugin = _libraries + QStringLiteral("/veldora/plugins/libveldorasync_vfs_") + name + QStringLiteral(".so");
            QPluginLoader loader(plugin);
            // The metadata is read from the file without loading the library, so this check does
            // not depend on the library path of the test process.
            QVERIFY2(!loader.metaData().value(QStringLiteral("IID")).toString().isEmpty(), qPrintable(plugin));
            const Run ldd = run(QStringLiteral("ldd"), { plugin }, environment());
            // ldd can exit with 0 although a library is missing and reports it only as "not found"
            // in its text.
            QVERIFY2(ldd.exitCode == 0 && !ldd.output.contains("not found"), ldd.output.constData());
            // The full path is compared because a copy of the library installed on the system
            // would also resolve the name.
            QVERIFY2(ldd.output.contains(QByteArray(_libraries.toUtf8() + "/libveldorasync.so.3")), ldd.output.constData());
        }
    }

    // veldoracmd reads the exclude list the package put in /etc: a name only that list excludes stays here.
    void syncsWithTheInstalledExcludeList()
    {
        QFile list(at(QStringLiteral("etc/Veldora/sync-exclude.lst")));
        // Appending keeps the patterns of the package. The leading line break keeps the new
        // pattern on a line of its own even if the list does not end with one.
        QVERIFY(list.open(QIODevice::Append));
        list.write("\nonly-the-installed-list-excludes-this.txt\n");
        list.close();

        QTemporaryDir serverRoot;
        TestServer server(serverRoot.path());
        server.addUser(user, password);
        QVERIFY(server.start());
        const QString local = _home.filePath(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(local));
        // The two files differ only in name. The first shows that the sync worked at all, so the
        // absence of the second can be put down to the list.
        for (const QString &name : { QStringLiteral("report.txt"), QStringLiteral("only-the-installed-list-excludes-this.txt") }) {
            QFile file(QDir(local).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content of " + name.toUtf8());
        }
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QM_USER"), user);
        env.insert(QStringLiteral("QM_PASSWORD"), password);
        const Run sync = run(at(QStringLiteral("usr/bin/veldoracmd")), { QStringLiteral("--non-interactive"), local, server.url().toString() }, env);
        QVERIFY2(sync.exitCode == 0, sync.output.constData());

        // Waits for one GET in a local event loop and returns its HTTP status. Without an HTTP
        // answer the attribute is empty and the result 0, which matches neither expected value.
        // resolved() replaces whatever follows the last slash, so the user's DAV address has to
        // end with one.
        const auto status = [&](const QString &name) {
            QNetworkAccessManager nam;
            QNetworkRequest request(server.davUrl(user).resolved(QUrl(name)));
            request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
            QNetworkReply *reply = nam.get(request);
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            delete reply;
            return code;
        };
        QCOMPARE(status(QStringLiteral("report.txt")), 200);
        QCOMPARE(status(QStringLiteral("only-the-installed-list-excludes-this.txt")), 404);
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
