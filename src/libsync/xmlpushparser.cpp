/*
 * Passes byte chunks to expat and turns its callbacks into handler calls with resolved namespaces.
 * Two stacks carry the state between callbacks: the namespace bindings in force, and the open
 * elements, which remember how far to cut the bindings back. The first failure, whether from
 * expat, the handler or a check made here, is kept with its position, and later feeds return
 * false.
 */
#include "xmlpushparser.h"

#include <expat.h>

#include <limits>

namespace TWC {

namespace {
    XmlPushParser *parserOf(void *self)
    {
        return static_cast<XmlPushParser *>(self);
    }
}

XmlPushParser::XmlPushParser(Handler *handler, bool strictEpilogue)
    : _parser(XML_ParserCreate(nullptr))
    , _handler(handler)
    , _strictEpilogue(strictEpilogue)
{
    // The static callbacks get the object back through this pointer, so it must stay at one
    // address while the parser lives.
    XML_SetUserData(_parser, this);
    XML_SetElementHandler(_parser, &XmlPushParser::onStart, &XmlPushParser::onEnd);
    XML_SetCharacterDataHandler(_parser, &XmlPushParser::onText);
    XML_SetCommentHandler(_parser, &XmlPushParser::onComment);
    XML_SetProcessingInstructionHandler(_parser, &XmlPushParser::onProcessingInstruction);
    XML_SetStartDoctypeDeclHandler(_parser, &XmlPushParser::onDoctype);
}

XmlPushParser::~XmlPushParser()
{
    XML_ParserFree(_parser);
}

bool XmlPushParser::feed(QByteArrayView data, bool final)
{
    if (_failed)
        return false;
    // expat takes the length as an int, so larger input goes in pieces: 3,000,000,000 bytes become
    // two of 1,073,741,823 and one of 852,516,354. Only the last piece may carry the final flag.
    constexpr qsizetype maxPiece = std::numeric_limits<int>::max() / 2;
    // The body runs once even for empty data, because finish() has no bytes to give but must still
    // tell expat that the document ended.
    do {
        const qsizetype piece = std::min(data.size(), maxPiece);
        const bool last = piece == data.size();
        if (XML_Parse(_parser, data.data(), int(piece), final && last) != XML_STATUS_OK) {
            if (!_failed) { // expat's own verdict; ours is set already
                _failed = true;
                _error = QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(_parser)));
                _errorLine = qint64(XML_GetCurrentLineNumber(_parser));
                _errorColumn = qint64(XML_GetCurrentColumnNumber(_parser));
            }
            return false;
        }
        data = data.sliced(piece);
    } while (!data.isEmpty());
    return true;
}

void XmlPushParser::fail(const QString &message)
{
    stop(message);
}

void XmlPushParser::stop(const QString &message)
{
    if (_failed)
        return;
    _failed = true;
    _error = message;
    _errorLine = qint64(XML_GetCurrentLineNumber(_parser));
    _errorColumn = qint64(XML_GetCurrentColumnNumber(_parser));
    // XML_FALSE makes the stop permanent, and XML_Parse then reports an error to feed(). expat may
    // still deliver a callback after this, such as the end of an empty element, hence the _failed
    // tests in the callbacks.
    XML_StopParser(_parser, XML_FALSE);
}

QString XmlPushParser::errorString() const
{
    return QStringLiteral("%1 at line %2, column %3").arg(_error).arg(_errorLine).arg(_errorColumn);
}

bool XmlPushParser::resolve(QByteArrayView qualified, QByteArrayView *ns, QByteArrayView *name)
{
    const qsizetype colon = qualified.indexOf(':');
    const QByteArrayView prefix = colon < 0 ? QByteArrayView() : qualified.first(colon);
    *name = colon < 0 ? qualified : qualified.sliced(colon + 1);
    // Searched from the newest binding back, so an inner declaration hides an outer one of the
    // same prefix. The fallbacks below apply only when no open element declares the prefix.
    for (auto it = _bindings.crbegin(); it != _bindings.crend(); ++it) {
        if (it->prefix == prefix) {
            *ns = it->uri;
            return true;
        }
    }
    if (prefix.isEmpty()) {
        *ns = QByteArrayView();
    } else if (prefix == "d") {
        *ns = "DAV:"; // used undeclared by some servers
    } else if (prefix == "xml") {
        *ns = "http://www.w3.org/XML/1998/namespace";
    } else {
        stop(QStringLiteral("Namespace prefix %1 not declared").arg(QString::fromUtf8(prefix)));
        return false;
    }
    return true;
}

void XmlPushParser::onStart(void *self, const char *qualified, const char **attributes)
{
    XmlPushParser &p = *parserOf(self);
    if (p._failed)
        return;
    p._rootSeen = true;
    p._open.push_back({ p._bindings.size() });
    // Declarations are collected before the name is resolved, since an element may use a prefix it
    // declares itself, as in <x:a xmlns:x="u">.
    for (const char **at = attributes; *at; at += 2) {
        const QByteArrayView name(at[0]);
        if (name == "xmlns")
            p._bindings.push_back({ QByteArray(), QByteArray(at[1]) });
        else if (name.startsWith("xmlns:"))
            p._bindings.push_back({ name.sliced(6).toByteArray(), QByteArray(at[1]) });
    }
    QByteArrayView ns;
    QByteArrayView name;
    // If the handler called fail() before returning false, its message stays, because stop()
    // ignores a second failure.
    if (p.resolve(QByteArrayView(qualified), &ns, &name) && !p._handler->startElement(ns, name, Attributes(attributes)))
        p.stop(QStringLiteral("Refused element"));
}

void XmlPushParser::onEnd(void *self, const char *qualified)
{
    XmlPushParser &p = *parserOf(self);
    if (p._failed)
        return;
    QByteArrayView ns;
    QByteArrayView name;
    if (!p.resolve(QByteArrayView(qualified), &ns, &name))
        return;
    if (!p._handler->endElement(ns, name)) {
        p.stop(QStringLiteral("Refused element"));
        return;
    }
    // Cut back only after the name is resolved and the handler has run: the end tag may need the
    // element's own prefixes, and depth() still counts the element during endElement.
    p._bindings.resize(p._open.back().bindings);
    p._open.pop_back();
}

void XmlPushParser::onText(void *self, const char *text, int length)
{
    XmlPushParser &p = *parserOf(self);
    // expat may split one run of text over several calls, so a handler has to join the parts.
    if (!p._failed && !p._handler->characters(QByteArrayView(text, length)))
        p.stop(QStringLiteral("Refused text"));
}

void XmlPushParser::onComment(void *self, const char *)
{
    XmlPushParser &p = *parserOf(self);
    // No element is open before the root either; _rootSeen tells the two cases apart, so a leading
    // comment passes.
    if (p._strictEpilogue && p._rootSeen && p._open.empty())
        p.stop(QStringLiteral("Content after the end of the document"));
}

void XmlPushParser::onProcessingInstruction(void *self, const char *, const char *)
{
    onComment(self, nullptr);
}

void XmlPushParser::onDoctype(void *self, const char *, const char *, const char *, int)
{
    parserOf(self)->stop(QStringLiteral("Document type declarations are not accepted"));
}

}
