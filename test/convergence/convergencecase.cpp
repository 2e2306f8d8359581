/*
 * Makes random but repeatable sync cases from a seed and models what their operations do to a tree
 * in memory. generate() hands the seed to a Generator, which builds a common base, draws
 * operations for both sides from it and then adds disturbances, virtual files, encryption and a
 * chain of moves. Candidate operations are tried with apply(), and those it refuses are dropped,
 * so the lists can be replayed with applied(). The main random stream is shared by nearly all
 * steps, so an added or reordered draw changes what existing seeds mean; later additions use
 * streams of their own. describe() turns a case into readable lines.
 */
#include "convergencecase.h"

#include <random>

namespace TWC::Convergence {

namespace {
    // The time of all synced files. nextMtime() stays at least 1010 above it, so a written file
    // differs from its base by time as well.
    constexpr qint64 baseMtime = 1700000000;

    // Few names, so that the two sides meet on the same paths; non-ASCII ones and
    // ones differing only in case among them.
    const QStringList fileNames = { QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.dat"), QStringLiteral("notes.md"),
        QStringLiteral("über.txt"), QStringLiteral("日本語.md"), QStringLiteral("x"), QStringLiteral("Ωmega.bin") };
    const QStringList dirNames = { QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("docs"), QStringLiteral("Fotos é"),
        QStringLiteral("sub"), QStringLiteral("目录") };

    // Holds the stream and the write counter of one case. A second run() on the same object would
    // go on where the first stopped and give another case.
    class Generator
    {
    public:
        Generator(std::uint64_t seed, const GeneratorOptions &options)
            : _rng(seed)
            , _seed(seed)
            , _options(options)
        {
        }

        Case run()
        {
            Case c;
            c.seed = _seed;
            // From the seed alone, drawing nothing from the stream that makes the case.
            if (_seed % 3 == 0)
                c.remoteFolder = belowRoot;
            // An encrypted folder: the server's changes come from a second device there, so nothing
            // changes the server behind a run's back, and no run is killed. The second kind is below the root.
            const bool encrypted = _options.encryption && (_seed % 9 == 7 || _seed % 27 == 24);
            // The inner maximum keeps the range valid for a small option value. This counts
            // attempts: an entry that finds no free name is left out, so the base may be smaller.
            const int entries = between(2, std::max(2, _options.maxBaseEntries));
            for (int i = 0; i < entries; ++i)
                addBaseEntry(c.base);
            // Both sides start from the same base and do not see each other's operations, which is
            // how conflicts arise.
            c.local = ops(c.base, between(0, _options.maxOpsPerSide), Side::Local);
            // With nothing to do locally, at least one server change is asked for, so that the
            // case is not idle.
            c.server = ops(c.base, between(c.local.isEmpty() && !_options.serverKinds.isEmpty() ? 1 : 0, _options.maxOpsPerSide), Side::Server);
            // The last user of the main stream, so switching agitation on or off leaves the base
            // and both operation lists as they are.
            if (_options.agitation && chance(40))
                agitate(c);
            if (_options.agitation && _options.swaps)
                c.agitation.swappedFolder = swappedFolder(c.base);
            if (_options.virtualFiles)
                c.virtualFiles = virtualFiles(c.base);
            // Placeholders there are Cloud Files ones on the first device; a suffix case stays unencrypted.
            if (encrypted && (!c.virtualFiles.on || c.virtualFiles.cloudFiles)) {
                // Seeds 7, 16 and 25 qualify at the root, 24 and 51 below it, as those two are
                // divisible by 3. What is cleared here was drawn before, so the stream is not
                // disturbed. Server faults stay.
                c.encrypted = true;
                c.agitation.localDuringRun.clear();
                c.agitation.serverDuringRun.clear();
                c.agitation.crashAfterItems = -1;
                c.agitation.swappedFolder.clear();
            }
            // Comes last because the chain depends on the local operations and on localDuringRun,
            // which encryption may just have emptied.
            c.local << moveChain(c);
            return c;
        }

        // One seed in four, from a stream of its own: files moved one after another, each onto
        // the name the move before it freed, starting from the name a local move left (a
        // placeholder onto the name of one moved away, a file onto its name in turn).
        QList<Op> moveChain(const Case &c) const
        {
            std::mt19937_64 rng(_seed ^ 0x27d4eb2f165667c5ULL);
            // Operations during the run were drawn for the tree that c.local leaves; more moves in
            // c.local could take their paths away, so such cases get no chain.
            if (!_options.moves || !_options.moveChains || rng() % 4 != 0 || !c.agitation.localDuringRun.isEmpty())
                return {};
            Tree tree = applied(c.base, c.local);
            QStringList freed;
            // A name counts as freed only if nothing has taken it again by the end of the local
            // operations.
            for (const Op &op : c.local) {
                if (op.kind == Op::Move && !tree.contains(op.path))
                    freed << op.path;
            }
            if (freed.isEmpty())
                return {};
            QString name = freed.at(qsizetype(rng() % quint64(freed.size())));
            QList<Op> out;
            for (int steps = 1 + int(rng() % 3); steps > 0; --steps) {
                QStringList files;
                for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                    // Leaves out a file that stands where a folder of the freed name was: with
                    // "d/x" freed and "d" now a file, "d" cannot move below itself.
                    if (!it->dir && !isBelow(name, it.key()))
                        files << it.key();
                }
                if (files.isEmpty())
                    break;
                Op op;
                op.kind = Op::Move;
                op.path = files.at(qsizetype(rng() % quint64(files.size())));
                op.to = name;
                // Refused when the folder of the freed name is gone; the chain then ends with the
                // steps it has.
                if (!apply(tree, op))
                    break;
                out << op;
                // With a.txt freed, moving b.dat onto it frees b.dat, and the next step may put
                // notes.md there.
                name = op.path;
            }
            return out;
        }

    private:
        // One seed in twelve with a folder in its base, from a stream of its own.
        QString swappedFolder(const Tree &base)
        {
            std::mt19937_64 rng(_seed ^ 0x5bd1e9955bd1e995ULL);
            if (rng() % 12 != 0)
                return {};
            QStringList folders;
            for (auto it = base.cbegin(); it != base.cend(); ++it) {
                if (it->dir)
                    folders << it.key();
            }
            return folders.isEmpty() ? QString() : folders.at(qsizetype(rng() % quint64(folders.size())));
        }

        // From a stream of its own, so that the rest of a seed's case stays what it was.
        VirtualFiles virtualFiles(const Tree &base)
        {
            std::mt19937_64 rng(_seed ^ 0x9e3779b97f4a7c15ULL);
            VirtualFiles out;
            // One case in three uses suffix placeholders. One in four of the others uses Cloud
            // Files, which makes one in six overall.
            out.on = std::uniform_int_distribution<int>(1, 3)(rng) == 1;
            if (out.on)
                return placeholders(base, rng, out);
            // Cloud Files placeholders from one more stream, so that the suffix cases stay what they were.
            if (!_options.cloudFiles)
                return out;
            std::mt19937_64 cloudRng(_seed ^ 0xc2b2ae3d27d4eb4fULL);
            out.on = out.cloudFiles = std::uniform_int_distribution<int>(1, 4)(cloudRng) == 1;
            return out.on ? placeholders(base, cloudRng, out) : out;
        }

        // Goes on drawing from the stream it is given, and keeps the flags already set in the copy
        // it fills and returns.
        static VirtualFiles placeholders(const Tree &base, std::mt19937_64 &rng, VirtualFiles out)
        {
            const auto roll = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
            // The empty path stands for the sync folder itself, so it can be pinned too.
            QStringList paths = { QString() };
            for (auto it = base.cbegin(); it != base.cend(); ++it) {
                paths << it.key();
                // Folders take no draw; about 40 percent of the files become placeholders.
                if (!it->dir && roll(1, 100) <= 40)
                    out.dehydrated << it.key();
            }
            // Up to three pins, and a path may be drawn more than once. The cast relies on the pin
            // states being numbered 0 to 2.
            for (int i = roll(0, 3); i > 0; --i)
                out.pins.append({ paths.at(roll(0, int(paths.size()) - 1)), VirtualFiles::Pin(roll(0, 2)) });
            return out;
        }

        // Both ends are included, and low must not exceed high: the distribution is undefined for
        // an empty range.
        int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_rng); }
        bool chance(int percent) { return between(1, 100) <= percent; }
        // The list must not be empty. The result refers into the list, so it must be copied before
        // the list goes away.
        template <typename T>
        const T &pick(const QList<T> &list) { return list.at(between(0, int(list.size()) - 1)); }

        QByteArray content()
        {
            // Unique per write, so that every content can be followed by its bytes.
            const int roll = between(1, 100);
            // 70 percent are up to 64 bytes, 25 percent up to a quarter of the maximum and 5
            // percent up to all of it. The lower limit of 65 wins over a smaller maximum.
            const int size = roll <= 70 ? between(0, 64) : roll <= 95 ? between(65, std::max(65, _options.maxFileSize / 4))
                                                                    : between(65, std::max(65, _options.maxFileSize));
            // The heading is written whole even if size is smaller: "case 7 write 3" with its line
            // end gives 15 bytes for a size of 0.
            QByteArray bytes = QByteArray("case ") + QByteArray::number(quint64(_seed)) + " write " + QByteArray::number(++_writes) + "\n";
            while (bytes.size() < size)
                bytes.append(char('a' + between(0, 25)));
            return bytes;
        }
        // Shares the counter with content(), so times rise with each write: if the content was
        // write 5, its time uses 6 and lies 1060 above the base.
        qint64 nextMtime() { return baseMtime + 1000 + 10 * ++_writes; }

        static QStringList folders(const Tree &tree)
        {
            // The root is in the list as an empty path, so callers can pick from it even in an
            // empty tree.
            QStringList out { QString() };
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                if (it->dir)
                    out << it.key();
            }
            return out;
        }

        QString freshPath(const Tree &tree, const QString &folder, bool dir)
        {
            // A folder may already hold all the names there are, so the search gives up after
            // eight tries. The empty path returned then makes apply() refuse the operation.
            for (int attempt = 0; attempt < 8; ++attempt) {
                const QString name = dir ? pick(dirNames) : pick(fileNames);
                const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
                if (!tree.contains(path))
                    return path;
            }
            return {};
        }

        void addBaseEntry(Tree &tree)
        {
            const QStringList dirs = folders(tree);
            // Folders stay shallow: two levels below the root at most.
            QStringList parents;
            for (const QString &dir : dirs) {
                // The root and "d" have no slash and may take entries; "d/sub" has one and stays
                // empty in the base.
                if (dir.count(QLatin1Char('/')) < 1)
                    parents << dir;
            }
            // The root is among the parents as well, so it gets more than 40 percent of the
            // entries.
            const QString folder = chance(40) ? QString() : pick(parents);
            const bool dir = chance(35);
            const QString path = freshPath(tree, folder, dir);
            if (path.isEmpty())
                return;
            tree.insert(path, dir ? Entry { true, {}, 0 } : Entry { false, content(), baseMtime });
        }

        QList<Op> ops(const Tree &base, int count, Side side)
        {
            Tree tree = base;
            QList<Op> out;
            const QList<Op::Kind> &kinds = side == Side::Local ? _options.localKinds : _options.serverKinds;
            // Eight tries for each wanted operation: with few kinds allowed or little that fits,
            // the list comes out shorter instead of the loop running on.
            for (int i = 0; i < count * 8 && out.size() < count; ++i) {
                const Op op = oneOp(tree, side);
                // An accepted operation changes the tree, so the next one is drawn from its
                // result. The list is therefore valid only in this order. The kind is tested
                // first, so that an unwanted one leaves the tree alone.
                if (kinds.contains(op.kind) && apply(tree, op))
                    out << op;
            }
            return out;
        }

        Op oneOp(const Tree &tree, Side side)
        {
            QStringList files, all;
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                all << it.key();
                if (!it->dir)
                    files << it.key();
            }
            const QStringList dirs = folders(tree);
            QStringList realDirs = dirs;
            // The root cannot become a file.
            realDirs.removeAll(QString());

            Op op;
            const int roll = between(1, 100);
            // A kind that finds nothing to work on passes its roll to the next one that does. In
            // an empty tree any roll up to 80 makes a folder and the rest make a file.
            if (roll <= 25 && !files.isEmpty()) {
                op.kind = Op::Edit;
                op.path = pick(files);
            } else if (roll <= 40 && !all.isEmpty()) {
                op.kind = Op::Remove;
                op.path = pick(all);
            } else if (roll <= 62 && _options.moves && !all.isEmpty()) {
                op.kind = Op::Move;
                op.path = pick(all);
                // Decides which list of names the new name comes from.
                const bool isDir = tree.value(op.path).dir;
                // Half renames in place, half moves to another folder.
                const QString folder = chance(50) ? parentOf(op.path) : pick(dirs);
                op.to = freshPath(tree, folder, isDir);
            } else if (roll <= 68 && _options.typeChanges && !files.isEmpty()) {
                op.kind = Op::FileToDir;
                op.path = pick(files);
                // A bare name inside the new folder here, whereas a move has a whole path in this
                // field.
                op.to = pick(fileNames);
            } else if (roll <= 73 && _options.typeChanges && !realDirs.isEmpty()) {
                op.kind = Op::DirToFile;
                op.path = pick(realDirs);
            } else if (roll <= 80) {
                op.kind = Op::CreateDir;
                op.path = freshPath(tree, pick(dirs), true);
            } else {
                op.kind = Op::CreateFile;
                const QString folder = pick(dirs);
                // This path is not checked for being free; apply() refuses it if the name is
                // taken.
                if (side == Side::Local && _options.forbiddenNames && chance(10))
                    op.path = folder.isEmpty() ? forbiddenName : folder + QLatin1Char('/') + forbiddenName;
                else
                    op.path = freshPath(tree, folder, false);
            }
            if (op.kind == Op::Edit || op.kind == Op::CreateFile || op.kind == Op::FileToDir || op.kind == Op::DirToFile) {
                op.content = content();
                op.mtime = nextMtime();
            }
            return op;
        }

        void agitate(Case &c)
        {
            const int roll = between(1, 100);
            // A case gets one sort of disturbance: 35 percent changes during the run, 40 percent
            // faults, 25 percent a crash. Without crashes the faults take over that share.
            if (roll <= 35) {
                // Changes during the run are drawn from the trees as the earlier operations leave
                // them, so that they still fit when they come.
                const Tree local = applied(c.base, c.local);
                const Tree server = applied(c.base, c.server);
                c.agitation.localDuringRun = ops(local, between(0, 2), Side::Local);
                c.agitation.serverDuringRun = ops(server, c.agitation.localDuringRun.isEmpty() ? 1 : between(0, 1), Side::Server);
            } else if (roll <= 75 || !_options.crashes) {
                // The empty method at the end matches any request.
                static const QList<QByteArray> methods = { "GET", "PUT", "PROPFIND", "MOVE", "DELETE", "MKCOL", QByteArray() };
                const int faults = between(1, 2);
                for (int i = 0; i < faults; ++i) {
                    ServerFault fault;
                    // Covers the four kinds that describe() has names for; a new kind needs both
                    // places changed.
                    fault.kind = ServerFault::Kind(between(0, 3));
                    fault.method = pick(methods);
                    fault.count = between(1, 2);
                    c.agitation.faults << fault;
                }
            } else {
                // 0 is a real crash point, so no crash is expressed as -1.
                c.agitation.crashAfterItems = between(0, 3);
                c.agitation.crashDelayMs = between(0, 40);
            }
        }

        std::mt19937_64 _rng;
        std::uint64_t _seed;
        GeneratorOptions _options;
        int _writes = 0;
    };
}

QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString &path)
{
    // Without a slash the search gives -1, so the cut starts at 0 and the whole path is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isBelow(const QString &path, const QString &folder)
{
    // The added slash keeps "docs/x" from counting as below "d". A path is not below itself, and
    // everything but the root is below the root.
    return folder.isEmpty() ? !path.isEmpty() : path.startsWith(folder + QLatin1Char('/'));
}

namespace {
    bool parentIsFolder(const Tree &tree, const QString &path)
    {
        const QString parent = parentOf(path);
        // The root has no entry in the tree and is taken as present. A file in the parent's place
        // does not count.
        return parent.isEmpty() || (tree.contains(parent) && tree.value(parent).dir);
    }

    void removeSubtree(Tree &tree, const QString &path)
    {
        // Removed on its own, because isBelow() does not count the path itself.
        tree.remove(path);
        for (auto it = tree.begin(); it != tree.end();) {
            if (isBelow(it.key(), path))
                it = tree.erase(it);
            else
                ++it;
        }
    }
}

// Returns false and leaves the tree as it was if the operation does not fit: all conditions are
// tested before the first change.
bool apply(Tree &tree, const Op &op)
{
    if (op.path.isEmpty())
        return false;
    // Points into the tree, so it may be used only until the tree is changed.
    const auto found = tree.constFind(op.path);
    const bool exists = found != tree.cend();
    switch (op.kind) {
    case Op::CreateFile:
    case Op::CreateDir:
        if (exists || !parentIsFolder(tree, op.path))
            return false;
        tree.insert(op.path, op.kind == Op::CreateDir ? Entry { true, {}, 0 } : Entry { false, op.content, op.mtime });
        return true;
    case Op::Edit:
        if (!exists || found->dir)
            return false;
        tree.insert(op.path, Entry { false, op.content, op.mtime });
        return true;
    case Op::Remove:
        if (!exists)
            return false;
        removeSubtree(tree, op.path);
        return true;
    case Op::Move: {
        // The target must be free and its folder present, so a move does not overwrite. A folder
        // cannot go into itself, as "d" to "d/sub".
        if (!exists || op.to.isEmpty() || tree.contains(op.to) || !parentIsFolder(tree, op.to) || op.to == op.path
            || isBelow(op.to, op.path))
            return false;
        // Built as a new map, because keys cannot be changed in place. For "d" to "docs/d", the
        // entry "d/a.txt" keeps its "/a.txt" and becomes "docs/d/a.txt".
        Tree moved;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key() == op.path)
                moved.insert(op.to, *it);
            else if (isBelow(it.key(), op.path))
                moved.insert(op.to + it.key().mid(op.path.size()), *it);
            else
                moved.insert(it.key(), *it);
        }
        tree = moved;
        return true;
    }
    case Op::FileToDir:
        if (!exists || found->dir || op.to.isEmpty())
            return false;
        // Replaces the file entry, so its old content is gone; the file inside carries the content
        // of the operation.
        tree.insert(op.path, Entry { true, {}, 0 });
        tree.insert(op.path + QLatin1Char('/') + op.to, Entry { false, op.content, op.mtime });
        return true;
    case Op::DirToFile:
        if (!exists || !found->dir)
            return false;
        // The entries inside go first, or they would be left below a file.
        removeSubtree(tree, op.path);
        tree.insert(op.path, Entry { false, op.content, op.mtime });
        return true;
    }
    return false;
}

// Works on its own copy and passes over operations that do not fit.
Tree applied(Tree tree, const QList<Op> &ops)
{
    for (const Op &op : ops)
        apply(tree, op);
    return tree;
}

// The same seed and options give the same case with the same standard library; the distributions
// may draw differently in another one.
Case generate(std::uint64_t seed, const GeneratorOptions &options)
{
    return Generator(seed, options).run();
}

QString describe(const Op &op)
{
    // Indexed by the kind, so the names must follow the order of the enumeration. The same holds
    // for the fault and pin names below.
    static const char *const kinds[] = { "create-file", "create-dir", "edit", "remove", "move", "file-to-dir", "dir-to-file" };
    QString out = QString::fromLatin1(kinds[op.kind]) + QLatin1Char(' ') + op.path;
    if (!op.to.isEmpty())
        out += (op.kind == Op::Move ? QStringLiteral(" -> ") : QStringLiteral(" + ")) + op.to;
    // Null means the operation has no content; an empty but set content would still be shown, with
    // 0 bytes.
    if (!op.content.isNull())
        out += QStringLiteral(" (%1 bytes)").arg(op.content.size());
    return out;
}

QStringList describe(const Case &c)
{
    QStringList out;
    out << QStringLiteral("seed %1").arg(c.seed);
    if (c.remoteFolder != QLatin1String("/"))
        out << QStringLiteral("  sync root %1").arg(c.remoteFolder);
    if (c.encrypted)
        out << QStringLiteral("  in an encrypted folder");
    for (auto it = c.base.cbegin(); it != c.base.cend(); ++it)
        out << QStringLiteral("  synced %1%2").arg(it.key(), it->dir ? QStringLiteral("/") : QStringLiteral(" (%1 bytes)").arg(it->content.size()));
    for (const Op &op : c.local)
        out << QStringLiteral("  local  ") + describe(op);
    for (const Op &op : c.server)
        out << QStringLiteral("  server ") + describe(op);
    for (const Op &op : c.agitation.localDuringRun)
        out << QStringLiteral("  during the run, local  ") + describe(op);
    for (const Op &op : c.agitation.serverDuringRun)
        out << QStringLiteral("  during the run, server ") + describe(op);
    static const char *const faults[] = { "status 500", "cut connection", "delay", "etag change" };
    for (const ServerFault &fault : c.agitation.faults)
        out << QStringLiteral("  fault %1 on %2 x%3")
                   .arg(QString::fromLatin1(faults[fault.kind]),
                       fault.method.isEmpty() ? QStringLiteral("any request") : QString::fromLatin1(fault.method))
                   .arg(fault.count);
    if (c.agitation.crashAfterItems >= 0)
        out << QStringLiteral("  crash %1 ms after item %2").arg(c.agitation.crashDelayMs).arg(c.agitation.crashAfterItems);
    // run() does not set this value, so the line appears for cases where it was filled in
    // afterwards.
    if (c.agitation.freeingKilledAfter > 0)
        out << QStringLiteral("  the first freeing of data killed after step %1").arg(c.agitation.freeingKilledAfter);
    if (!c.agitation.swappedFolder.isEmpty())
        out << QStringLiteral("  during the run, %1/ swapped for a link to a copy outside").arg(c.agitation.swappedFolder);
    if (c.virtualFiles.on)
        out << (c.virtualFiles.cloudFiles ? QStringLiteral("  virtual files as Cloud Files placeholders")
                                          : QStringLiteral("  virtual files with suffix"));
    for (const QString &path : c.virtualFiles.dehydrated)
        out << QStringLiteral("  placeholder %1").arg(path);
    static const char *const pins[] = { "always local", "online only", "unspecified" };
    for (const auto &[path, pin] : c.virtualFiles.pins)
        out << QStringLiteral("  pin %1 %2")
                   .arg(path.isEmpty() ? QStringLiteral("(the folder)") : path, QString::fromLatin1(pins[pin]));
    return out;
}

} // namespace TWC::Convergence
