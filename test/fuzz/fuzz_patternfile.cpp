// A folder's pattern file as the pattern table reads it: never a crash, and once read and written
// back it reads back to the same rows and writes the same bytes.
#include "fuzzcommon.h"

#include "ignorelisttablewidget.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace TWC;

namespace {

QStringList rows(const IgnoreListTableWidget &widget)
{
    QStringList list;
    const QTableWidget *table = widget.tableWidget();
    for (int r = 0; r < table->rowCount(); ++r)
        list.append(QString::number(table->item(r, 1)->checkState()) + table->item(r, 0)->text());
    return list;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The table is a widget: it needs an application, made once (the shared initialiser makes none).
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_patternfile";
    static char *argv[] = { name, nullptr };
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    static QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.lst"));
    const QString out = dir.filePath(QStringLiteral("out.lst"));
    const QString again = dir.filePath(QStringLiteral("again.lst"));
    {
        QFile file(in);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    IgnoreListTableWidget first;
    first.readPatternFile(in);
    first.slotWriteIgnoreFile(out);
    IgnoreListTableWidget second;
    second.readPatternFile(out);
    FUZZ_CHECK(rows(first) == rows(second));
    second.slotWriteIgnoreFile(again);
    FUZZ_CHECK(readAll(out) == readAll(again));
    return 0;
}
