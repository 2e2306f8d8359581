#pragma once

#include <QObject>

class QLocalServer;

namespace TWC {

// The local server that the file manager's shell extensions ask for
// thumbnails and custom states.
class ShellExtensionsServer : public QObject {
    Q_OBJECT
public:
    ShellExtensionsServer();
    ~ShellExtensionsServer() override;

    static QString serverPath();

private:
    QLocalServer *_server;
};

} // namespace TWC
