#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;

namespace TWC {

// The surface of the older web-view login. The embedded browser comes with the
// account wizard; until then it names the page to log in at.
class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    QUrl url() const { return _url; }

signals:
    void urlCatched(const QString &user, const QString &password, const QString &server);

private:
    QLabel *_label;
    QUrl _url;
};

} // namespace TWC
