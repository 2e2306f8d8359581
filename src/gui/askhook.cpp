#include "askhook.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

namespace TWC::AskHook {

namespace {
Handler &installed()
{
    static Handler handler;
    return handler;
}
} // namespace

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

int exec(QDialog &dialog)
{
    if (const auto &handler = installed()) {
        dialog.show();
        const int result = handler(dialog);
        dialog.done(result);
        return result;
    }
    return dialog.exec();
}

void open(QDialog &dialog)
{
    if (const auto &handler = installed()) {
        dialog.show();
        dialog.done(handler(dialog));
        return;
    }
    dialog.open();
}

} // namespace TWC::AskHook

namespace TWC::MenuHook {

namespace {
Handler &installed()
{
    static Handler handler;
    return handler;
}
} // namespace

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

QAction *exec(QMenu &menu, const QPoint &globalPos)
{
    if (const auto &handler = installed()) {
        QAction *chosen = handler(menu, globalPos);
        if (chosen)
            chosen->trigger();
        return chosen;
    }
    return menu.exec(globalPos);
}

} // namespace TWC::MenuHook
