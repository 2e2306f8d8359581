// The recall file: lines from the server naming files to copy. Whatever it
// says, copies appear only next to known files inside the sync folder, and
// nothing outside the folder is touched.
#include "fuzzcommon.h"

#include "propagatedownload.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace TWC;

namespace {

// A sync folder, a folder beside it and a journal are laid out once in a temporary directory and
// reused by later runs. A run writes its input as the recall file, lets handleRecallFile act on it
// and compares the listings with those taken on the first run. New copies in the sync folder are
// removed again, so the next run starts from the same tree.
struct Tree
{
    QTemporaryDir dir;
    QString root;
    QString outside;
    std::unique_ptr<SyncJournalDb> journal;

    Tree()
    {
        // The trailing slash matters: paths below the root are made by plain concatenation.
        root = dir.filePath(QStringLiteral("root/"));
        outside = dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(root + QStringLiteral("a"));
        QDir().mkpath(outside);
        for (const QString &path : { QStringLiteral("a/x.txt"), QStringLiteral("top.txt") }) {
            QFile file(root + path);
            if (file.open(QIODevice::WriteOnly))
                file.write("known");
        }
        QFile secret(outside + QStringLiteral("/secret.txt"));
        if (secret.open(QIODevice::WriteOnly))
            secret.write("secret");
        // A link to a file and a link to a folder both lead out of the root. Their paths get
        // journal records below, so a record alone must not be enough for a copy.
        QFile::link(outside + QStringLiteral("/secret.txt"), root + QStringLiteral("a/link.txt"));
        QFile::link(outside, root + QStringLiteral("a/out"));
        journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral("journal.db")));
        for (const QString &path : { QStringLiteral("a/x.txt"), QStringLiteral("top.txt"), QStringLiteral("a/link.txt"),
                 QStringLiteral("a/out/secret.txt") }) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = ItemTypeFile;
            (void)journal->setFileRecord(record);
        }
    }

    static QStringList entries(const QString &folder)
    {
        QStringList out;
        // Links to folders are listed but not entered, so a/out is one entry here and its target
        // is covered by the listing of outside.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        // Directory order is not guaranteed, and the lists are compared as a whole.
        out.sort();
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Tree tree;
    static const QStringList outsideBefore = Tree::entries(tree.outside);
    // Taken before the first recall file is written, which is why the loop below has to skip that
    // file by name.
    static const QStringList rootBefore = Tree::entries(tree.root);

    const QString recall = tree.root + QStringLiteral("a/.sys.admin#recall#");
    QFile file(recall);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(FuzzInput::bytes(data, size));
    // Closing flushes the buffered bytes, so the handler finds the complete file.
    file.close();

    handleRecallFile(recall, tree.root, *tree.journal);

    FUZZ_CHECK(Tree::entries(tree.outside) == outsideBefore);
    for (const QString &entry : Tree::entries(tree.root)) {
        if (rootBefore.contains(entry) || entry == recall)
            continue;
        // The only new entries are copies of the two known plain files.
        const bool copy = entry.startsWith(tree.root + QStringLiteral("a/x_.sys.admin#recall#-"))
            || entry.startsWith(tree.root + QStringLiteral("top_.sys.admin#recall#-"));
        FUZZ_CHECK(copy);
        QFile::remove(entry);
    }
    return 0;
}
