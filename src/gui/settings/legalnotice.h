#pragma once

#include <QDialog>

class QLabel;

namespace TWC {

// The copyright and licence of the program, opened from the general page.
class LegalNotice : public QDialog {
    Q_OBJECT
public:
    explicit LegalNotice(QDialog *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();

    QLabel *_notice;
};

} // namespace TWC
