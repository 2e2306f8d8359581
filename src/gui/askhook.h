#pragma once

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;

namespace TWC {

// Every modal question of the program is asked through here, so that a test answers it
// (presses the dialog's buttons, grabs it) without a nested event loop.
namespace AskHook {

// Returns the dialog's result code, as QDialog::exec would.
using Handler = std::function<int(QDialog &dialog)>;

// Tests only; an empty handler restores the real modal loop.
void setHandler(Handler handler);

// Runs the dialog modally, or hands it to the installed handler.
int exec(QDialog &dialog);

// Shows the dialog window-modally, or hands it to the installed handler, which answers it at
// once: the dialog then finishes with the handler's result (its finished signal fires).
void open(QDialog &dialog);

} // namespace AskHook

// Menus that run their own event loop (exec) go through here, so that a test picks the entry.
namespace MenuHook {

// Returns the action chosen, or none, as QMenu::exec would.
using Handler = std::function<QAction *(QMenu &menu, const QPoint &globalPos)>;

// Tests only; an empty handler restores the real menu loop.
void setHandler(Handler handler);

// Runs the menu at the position, or hands it to the installed handler; a chosen action is triggered.
QAction *exec(QMenu &menu, const QPoint &globalPos);

} // namespace MenuHook
} // namespace TWC
