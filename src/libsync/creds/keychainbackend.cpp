#include "keychainbackend.h"

#include <QAtomicPointer>

namespace TWC {

namespace {

    // The system's credential store. The plain-text fallback of QtKeychain stays off.
    class QtKeychainBackend final : public KeychainBackend
    {
    public:
        void readEntry(const QString &service, const QString &key, QObject *context, Callback done) override
        {
            auto *job = new QKeychain::ReadPasswordJob(service);
            run(job, key, context, std::move(done), [job] { return job->binaryData(); });
        }

        void writeEntry(const QString &service, const QString &key, const QByteArray &data, QObject *context,
                        Callback done) override
        {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setBinaryData(data);
            run(job, key, context, std::move(done), [] { return QByteArray(); });
        }

        // The Secret Service reports success for deleting an entry that is not
        // there; the callers rely on "entry not found" to end a chunk series.
        void deleteEntry(const QString &service, const QString &key, QObject *context, Callback done) override
        {
            readEntry(service, key, context, [service, key, context, done = std::move(done)](const Result &found) {
                if (found.error != QKeychain::NoError) {
                    done({found.error, found.errorString, QByteArray()});
                    return;
                }
                auto *job = new QKeychain::DeletePasswordJob(service);
                run(job, key, context, done, [] { return QByteArray(); });
            });
        }

    private:
        // A job lives until the store has answered, whatever becomes of `context`: the store
        // calls back into a running job, so one deleted on its way would be used after free.
        template <typename DataGetter>
        static void run(QKeychain::Job *job, const QString &key, QObject *context, Callback done, DataGetter data)
        {
            job->setAutoDelete(false);
            job->setInsecureFallback(false);
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, context, [job, done = std::move(done), data](QKeychain::Job *) {
                done({job->error(), job->errorString(), job->error() == QKeychain::NoError ? data() : QByteArray()});
            });
            QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
            job->start();
        }
    };

    QtKeychainBackend systemBackend;
    QAtomicPointer<KeychainBackend> currentBackend{&systemBackend};

} // namespace

KeychainBackend::~KeychainBackend() = default;

KeychainBackend *KeychainBackend::instance()
{
    return currentBackend.loadAcquire();
}

void KeychainBackend::setInstance(KeychainBackend *backend)
{
    currentBackend.storeRelease(backend ? backend : &systemBackend);
}

} // namespace TWC
