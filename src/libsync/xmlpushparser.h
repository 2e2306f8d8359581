#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

struct XML_ParserStruct;

namespace TWC {

/**
 * A streaming XML reader on libexpat for the server's WebDAV replies: bytes go in
 * as they arrive, elements come out with their namespace resolved. Names and text
 * are handed over as UTF-8 views that live only for the call.
 *
 * Namespaces are resolved here rather than by expat, so that the prefix "d" can
 * stand for "DAV:" where a server uses it without declaring it. A document type
 * declaration is refused: no WebDAV reply has one, and it is the door to entity
 * expansion.
 */
class XmlPushParser
{
public:
    /** The attributes of a start element: name and value pairs, as expat hands them over. */
    class Attributes
    {
    public:
        explicit Attributes(const char **pairs)
            : _pairs(pairs)
        {
        }
        /** Calls f(local name, value) for each attribute, namespace declarations left out. */
        template <typename F>
        void forEach(F f) const
        {
            for (const char **at = _pairs; *at; at += 2) {
                const QByteArrayView name(at[0]);
                if (name == "xmlns" || name.startsWith("xmlns:"))
                    continue;
                const qsizetype colon = name.indexOf(':');
                f(colon < 0 ? name : name.sliced(colon + 1), QByteArrayView(at[1]));
            }
        }

    private:
        const char **_pairs;
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        // Each returns false to stop the document with the error set by fail().
        virtual bool startElement(QByteArrayView ns, QByteArrayView name, const Attributes &attributes) = 0;
        virtual bool endElement(QByteArrayView ns, QByteArrayView name) = 0;
        virtual bool characters(QByteArrayView text) = 0;
    };

    /** With `strictEpilogue`, a comment or processing instruction after the root element fails the document. */
    explicit XmlPushParser(Handler *handler, bool strictEpilogue = false);
    ~XmlPushParser();
    XmlPushParser(const XmlPushParser &) = delete;
    XmlPushParser &operator=(const XmlPushParser &) = delete;

    /** Reads the next bytes; `final` marks the end of the document. False once the document failed. */
    bool feed(QByteArrayView data, bool final = false);
    /** Ends the document: false when it is incomplete or failed. */
    bool finish() { return feed({}, true); }

    /** Called by a handler that refuses the document. */
    void fail(const QString &message);

    bool failed() const { return _failed; }
    /** The reason of the failure, with its line and column. */
    QString errorString() const;
    /** Depth of the open elements: 0 before and after the root element. */
    int depth() const { return int(_open.size()); }

private:
    struct Binding
    {
        QByteArray prefix;
        QByteArray uri;
    };
    struct Open
    {
        size_t bindings; // size of the binding stack before the element's own declarations
    };

    static void onStart(void *self, const char *name, const char **attributes);
    static void onEnd(void *self, const char *name);
    static void onText(void *self, const char *text, int length);
    static void onComment(void *self, const char *);
    static void onProcessingInstruction(void *self, const char *, const char *);
    static void onDoctype(void *self, const char *, const char *, const char *, int);

    bool resolve(QByteArrayView qualified, QByteArrayView *ns, QByteArrayView *name);
    void stop(const QString &message);

    XML_ParserStruct *_parser;
    Handler *_handler;
    bool _strictEpilogue;
    bool _rootSeen = false;
    bool _failed = false;
    QString _error;
    qint64 _errorLine = 0;
    qint64 _errorColumn = 0;
    std::vector<Binding> _bindings;
    std::vector<Open> _open;
};

}
