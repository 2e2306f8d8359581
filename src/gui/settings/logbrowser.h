#pragma once

#include <QDialog>

namespace TWC {

// The log window: switches logging into the temporary log folder on and off and opens that folder.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);

public slots:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace TWC
