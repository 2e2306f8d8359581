#include "wizard/webview.h"

#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _label(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setAlignment(Qt::AlignCenter);
    layout->addWidget(_label);
}

void WebView::setUrl(const QUrl &url)
{
    _url = url;
    _label->setText(url.toDisplayString());
}

} // namespace TWC
