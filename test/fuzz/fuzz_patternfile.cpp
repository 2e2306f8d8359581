// A folder's pattern file as the pattern table reads it: never a crash, and once read and written
// back it reads back to the same rows and writes the same bytes.
#include "fuzzcommon.h"

#include "settings/ignorelisttablewidget.h"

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

} // namespace

// The table is a widget: an application, and the fonts a first table loads, before any input.
extern "C" void veldoraFuzzInitialize(int *argc, char ***argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    IgnoreListTableWidget warmUp;
    warmUp.addPatternRow(QStringLiteral("*.tmp"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
