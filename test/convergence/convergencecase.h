#pragma once

// One randomized sync case as data: the tree of the last sync, the changes made
// to it on each side since, and the trouble the run meets. Everything follows
// from the seed; the minimiser works on the data, so that a smaller case is
// still a case that can be printed and run again.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace TWC::Convergence {

enum class Side { Local, Server };

struct Entry
{
    bool dir = false;
    QByteArray content; // files only
    qint64 mtime = 0;
    bool operator==(const Entry &other) const { return dir == other.dir && content == other.content; }
};

// Paths relative to the sync folder, without a trailing "/".
using Tree = QMap<QString, Entry>;

struct Op
{
    enum Kind { CreateFile, CreateDir, Edit, Remove, Move, FileToDir, DirToFile };
    Kind kind = CreateFile;
    QString path;
    QString to; // Move: the new path; FileToDir: the name of the file made inside the new folder
    QByteArray content;
    qint64 mtime = 0;
};

struct ServerFault
{
    enum Kind { Status500, CutConnection, Delay, EtagChange };
    Kind kind = Status500;
    QByteArray method; // empty: any
    int count = 1;
};

struct Agitation
{
    // Applied while the first run is propagating, on its first completed item.
    QList<Op> localDuringRun;
    QList<Op> serverDuringRun;
    QList<ServerFault> faults; // in force from the first run on, each for its count of requests
    // The first run goes in a child process, killed crashDelayMs after its crashAfterItems-th
    // completed item (after its start for 0); -1: no crash.
    int crashAfterItems = -1;
    int crashDelayMs = 0;
    // The first run's first freeing of a file's data (Cloud Files) stops after this many of its
    // writes, as a kill there would leave it; 0: it runs through.
    int freeingKilledAfter = 0;
    // A folder of the base that the user swaps, with the same first completed item, for a soft
    // link to a `cp -p` copy of it outside the sync folder, and puts back after the run.
    QString swappedFolder;
    bool any() const
    {
        return !localDuringRun.isEmpty() || !serverDuringRun.isEmpty() || !faults.isEmpty() || crashAfterItems >= 0
            || !swappedFolder.isEmpty() || freeingKilledAfter > 0;
    }
};

// Virtual files in suffix mode: the placeholders the last sync left and what the
// user pinned since. Placeholders stand for the server's file of their name.
struct VirtualFiles
{
    enum Pin { AlwaysLocal, OnlineOnly, Unspecified };
    bool on = false;
    bool cloudFiles = false; // Cloud Files placeholders in place of suffix ones
    QStringList dehydrated; // synced files that are placeholders locally
    QList<QPair<QString, Pin>> pins; // set before the first run; "" is the sync folder
};

struct Case
{
    std::uint64_t seed = 0;
    QString remoteFolder = QStringLiteral("/"); // the server folder synced: the account's root or one below it
    Tree base; // the state of the last sync: journal, server and local folder alike
    QList<Op> local;
    QList<Op> server;
    Agitation agitation;
    VirtualFiles virtualFiles;
    // The tree lies in an end-to-end encrypted folder; the server's side is a second device of the user.
    bool encrypted = false;
};

// Which operations and which trouble the generator may choose.
struct GeneratorOptions
{
    int maxBaseEntries = 10;
    int maxOpsPerSide = 4;
    int maxFileSize = 2048; // most files are far smaller
    bool typeChanges = true;
    bool moves = true;
    bool moveChains = true; // a seed may chain local moves through the names they free (see README.md)
    bool agitation = true;
    bool crashes = true;
    bool swaps = true; // a folder swapped for a link to a copy outside, mid-run
    bool forbiddenNames = true;
    bool virtualFiles = true; // a seed may choose suffix mode
    bool encryption = true; // a seed may choose an encrypted folder
    bool cloudFiles = true; // or Cloud Files placeholders (see README.md)
    // The kinds of change each side may make; all by default.
    QList<Op::Kind> localKinds = allKinds();
    QList<Op::Kind> serverKinds = allKinds();
    static QList<Op::Kind> allKinds()
    {
        return { Op::CreateFile, Op::CreateDir, Op::Edit, Op::Remove, Op::Move, Op::FileToDir, Op::DirToFile };
    }
};

// A name the server refuses: the tests announce it in the account's capabilities.
inline const QString forbiddenName = QStringLiteral("desktop.ini");

// The sync root of one seed in three: below the account's root, a space and a non-ASCII name on its way.
inline const QString belowRoot = QStringLiteral("/Some Folder/süb/");

Case generate(std::uint64_t seed, const GeneratorOptions &options);

// Applies op to the tree; false, leaving the tree alone, where it cannot apply
// (its path gone, its target taken). Such an op is skipped on disk too.
bool apply(Tree &tree, const Op &op);
// The tree after the ops that apply, in order.
Tree applied(Tree tree, const QList<Op> &ops);

// The placeholder name of a file in suffix mode.
inline const QString virtualSuffix = QStringLiteral(".Veldora_virtual");

QString describe(const Op &op);
QStringList describe(const Case &c);

QString parentOf(const QString &path);
QString nameOf(const QString &path);
bool isBelow(const QString &path, const QString &folder); // strictly below

} // namespace TWC::Convergence
