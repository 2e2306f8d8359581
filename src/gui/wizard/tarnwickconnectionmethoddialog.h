#pragma once

#include <QDialog>

class QLabel;

namespace TWC {

// Asks how to go on after the secure connection to the address failed.
class TarnwickConnectionMethodDialog : public QDialog {
    Q_OBJECT
public:
    enum Method {
        ConnectionMethodClosed = 0,
        ConnectionMethodUnencrypted,
        ConnectionMethodClientCertificate,
        ConnectionMethodOtherAddress,
    };

    explicit TarnwickConnectionMethodDialog(QWidget *parent = nullptr);
    ~TarnwickConnectionMethodDialog() override;

    void setUrl(const QUrl &url);

public slots:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    QLabel *_label;
};

} // namespace TWC
