// Property-list reading over libxml2's SAX push parser, and the XML writer.
#include "engine/plist.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <libxml/parser.h>

#include "engine/base64.h"
#include "engine/file_utils.h"
#include "engine/log.h"

namespace engine {

namespace {

// Converts between XML property lists and Value trees, in memory and on disk. For reading,
// parsePlist() pushes the bytes into libxml2, whose callbacks forward to one PlistReader that
// keeps a stack of open containers and gathers the text of the current scalar. The first failure
// is kept as the error text, stops the parser and turns later events into no-ops, so a half-built
// tree is not returned. For writing, serializePlist() prints the tree recursively, and
// writePlistFile() puts the finished text into a temporary file that is renamed over the target.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves in from both ends without letting the indexes cross, so text made only of blanks gives an
// empty string. For " 42\n" begin stops at 1 and end at 3, which leaves "42".
std::string trimmedText(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isXmlSpace(text[begin])) ++begin;
    while (end > begin && isXmlSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Builds the Value as SAX events arrive; the first problem stops the parser.
class PlistReader {
public:
    explicit PlistReader(xmlParserCtxtPtr* context) : m_context(context) {}

    // The depth is raised before any check, so the root element is seen at depth 1 and a value
    // directly inside <plist> at depth 2.
    void start(const char* name) {
        if (failed()) return;
        ++m_depth;
        // Scalars hold text only, so an element opening inside one is an error. That is why a
        // single m_scalar field is enough and scalars need no stack.
        if (m_scalar != Scalar::None) return fail("element <%s> inside <%s>", name, m_scalarName.c_str());
        if (std::strcmp(name, "plist") == 0) {
            if (m_depth != 1) return fail("<plist> nested in another element");
            m_plistDepth = 1;
            return;
        }
        if (std::strcmp(name, "dict") == 0 || std::strcmp(name, "array") == 0) {
            const bool dictionary = name[0] == 'd';
            // The empty container goes into the tree first and is filled in place through the
            // returned pointer. After a failure insert() gives null and no frame is pushed.
            Value* container = insert(dictionary ? Value::makeDictionary() : Value::makeArray(), name);
            if (container) m_frames.push_back(Frame{container, dictionary, std::string(), false});
            return;
        }
        if (std::strcmp(name, "key") == 0) {
            if (m_frames.empty() || !m_frames.back().dictionary) return fail("<key> outside a dictionary");
            // A key still waiting here means two <key> elements followed each other.
            if (m_frames.back().hasKey) return fail("key \"%s\" has no value", m_frames.back().key.c_str());
            return beginScalar(Scalar::Key, name);
        }
        static const struct {
            const char* name;
            Scalar kind;
        } kScalars[] = {{"string", Scalar::String}, {"integer", Scalar::Integer}, {"real", Scalar::Real},
                        {"date", Scalar::Date},     {"data", Scalar::Data},       {"true", Scalar::True},
                        {"false", Scalar::False}};
        for (const auto& scalar : kScalars) {
            if (std::strcmp(name, scalar.name) == 0) {
                // Checked at the opening tag so that a misplaced value stops the parse before its
                // text is gathered; insert() repeats the check at the closing tag.
                if (!canTakeValue(name)) return;
                return beginScalar(scalar.kind, name);
            }
        }
        fail("unknown element <%s>", name);
    }

    void end(const char* name) {
        if (failed()) return;
        // A scalar is stored at its closing tag, while the depth still counts its element.
        if (m_scalar != Scalar::None) {
            endScalar();
        } else if (std::strcmp(name, "dict") == 0 || std::strcmp(name, "array") == 0) {
            if (m_frames.empty()) return fail("unbalanced </%s>", name);
            // A dictionary must not close between a key and its value. In an array frame hasKey
            // stays false, so the test lets arrays pass.
            if (m_frames.back().hasKey) return fail("key \"%s\" has no value", m_frames.back().key.c_str());
            m_frames.pop_back();
        }
        --m_depth;
    }

    // The text of one element can arrive in several pieces, so it is only appended here and
    // interpreted at the closing tag. Between values, and inside <true> or <false>, nothing but
    // XML white space is accepted, which lets indentation through.
    void text(const char* data, size_t length) {
        if (failed()) return;
        if (m_scalar != Scalar::None && m_scalar != Scalar::True && m_scalar != Scalar::False) {
            m_text.append(data, length);
            return;
        }
        for (size_t i = 0; i < length; ++i) {
            if (!isXmlSpace(data[i])) {
                if (m_scalar == Scalar::None) return fail("text outside a value");
                return fail("text inside <%s/>", m_scalarName.c_str());
            }
        }
    }

    // Keeps the first message only, since that is usually the cause of what follows. A message
    // that does not fit the buffer is cut.
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (failed()) return;
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        m_error = buffer;
        while (!m_error.empty() && (m_error.back() == '\n' || m_error.back() == ' ')) m_error.pop_back();
        // failed() is nothing more than a non-empty m_error, so an empty message would leave the
        // failure unnoticed.
        if (m_error.empty()) m_error = "XML error";
        // The pointer is null before the parser exists and again after it is freed. The calls made
        // through failOnGenericReport() and finish() arrive in that last state.
        if (*m_context) xmlStopParser(*m_context);
    }

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // Text of libxml2's generic reports; they come in pieces, the first line is kept.
    void noteGeneric(const char* text) {
        if (m_generic.find('\n') == std::string::npos) m_generic += text;
    }
    // Called once the parser has stopped: a generic report (bytes that cannot be converted to text, say)
    // means the document is not what it claims to be.
    void failOnGenericReport() {
        // Without a newline find() gives npos, and substr() then takes the whole text.
        std::string text = m_generic.substr(0, m_generic.find('\n'));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) fail("%s", text.c_str());
    }

    // Called after the last chunk; checks the document gave exactly one complete value.
    bool finish() {
        if (failed()) return false;
        if (!m_hasRoot) {
            fail("no value in the document");
            return false;
        }
        if (!m_frames.empty() || m_scalar != Scalar::None) {
            fail("document ends inside a value");
            return false;
        }
        return true;
    }

    // Moves the tree out, so call it once, after finish() has returned true.
    Value takeRoot() { return std::move(m_root); }

private:
    enum class Scalar { None, Key, String, Integer, Real, Date, Data, True, False };
    // One open <dict> or <array>. The container belongs to the tree under m_root, not to the
    // frame, and key is meaningful only while hasKey is true.
    struct Frame {
        Value* container;
        bool dictionary;
        std::string key;
        bool hasKey;
    };

    // Decides whether a value may stand at the current position and fails the parse if not. With
    // no open container it must be the first value and sit one level below m_plistDepth: depth 2
    // inside <plist>, depth 1 when the value itself is the root.
    bool canTakeValue(const char* name) {
        if (m_frames.empty()) {
            if (m_hasRoot) {
                fail("second top-level value <%s>", name);
                return false;
            }
            if (m_depth != m_plistDepth + 1) {
                fail("<%s> is not inside <plist>", name);
                return false;
            }
            return true;
        }
        if (m_frames.back().dictionary && !m_frames.back().hasKey) {
            fail("value <%s> without a key", name);
            return false;
        }
        return true;
    }

    // Pointers stay valid: the root is a member, map nodes never move, and an array only grows
    // again after the element we point into has been closed.
    Value* insert(Value value, const char* name) {
        if (!canTakeValue(name)) return nullptr;
        if (m_frames.empty()) {
            m_root = std::move(value);
            m_hasRoot = true;
            return &m_root;
        }
        Frame& frame = m_frames.back();
        if (frame.dictionary) {
            // The key is used up here, so the next value needs a <key> of its own and the closing
            // </dict> does not find one left over.
            frame.hasKey = false;
            return &frame.container->set(frame.key, std::move(value));
        }
        return &frame.container->append(std::move(value));
    }

    void beginScalar(Scalar kind, const char* name) {
        m_scalar = kind;
        // Copied so that messages at the closing tag can name the element without relying on the
        // parser's string.
        m_scalarName = name;
        m_text.clear();
    }

    // Turns the gathered text into a Value according to the kind of scalar. The state returns to
    // None first, so no path out of the switch leaves a scalar open.
    void endScalar() {
        const Scalar kind = m_scalar;
        m_scalar = Scalar::None;
        const char* name = m_scalarName.c_str();
        switch (kind) {
            case Scalar::Key:
                // The top frame is surely the right dictionary: start() accepted the <key> only
                // inside one, and no other element can open before the key closes.
                m_frames.back().key = m_text;
                m_frames.back().hasKey = true;
                return;
            // String text keeps its leading and trailing white space, unlike dates and numbers.
            case Scalar::String: insert(Value(std::move(m_text)), name); return;
            // A date is held as an ordinary string Value, so writeValue() puts it out as <string>.
            case Scalar::Date: insert(Value(trimmedText(m_text)), name); return;
            case Scalar::True: insert(Value(true), name); return;
            case Scalar::False: insert(Value(false), name); return;
            case Scalar::Integer: {
                int64_t number = 0;
                const std::string text = trimmedText(m_text);
                // An empty element counts as 0. Any other text has to parse, or the whole document
                // is rejected.
                if (!text.empty() && !parseInteger(text, number)) return fail("bad <integer> \"%s\"", text.c_str());
                insert(Value(number), name);
                return;
            }
            case Scalar::Real: {
                double number = 0;
                const std::string text = trimmedText(m_text);
                if (!text.empty() && !parseReal(text, number)) return fail("bad <real> \"%s\"", text.c_str());
                insert(Value(number), name);
                return;
            }
            case Scalar::Data: {
                std::string bytes;
                if (!base64Decode(m_text, bytes)) return fail("bad base64 in <data>");
                // The decoded bytes become the same kind of Value as a <string>, so the two cannot
                // be told apart afterwards.
                insert(Value(std::move(bytes)), name);
                return;
            }
            case Scalar::None: return;
        }
    }

    // Points at the pointer variable in parsePlist(), because the reader is built before the
    // parser. Through it the reader sees when the context appears and when it is gone.
    xmlParserCtxtPtr* m_context;
    Value m_root;
    bool m_hasRoot = false;
    std::vector<Frame> m_frames;
    // Number of elements open at the moment, counting <plist> and scalars as well as containers.
    int m_depth = 0;
    // Depth of the <plist> wrapper; 0 when the document root is the value itself.
    int m_plistDepth = 0;
    Scalar m_scalar = Scalar::None;
    std::string m_scalarName;
    std::string m_text;
    std::string m_error;
    std::string m_generic;
};

// The user pointer handed to libxml2 is the PlistReader, both for the SAX callbacks and for the
// generic error handler.
PlistReader& readerOf(void* context) { return *static_cast<PlistReader*>(context); }

// Only the local name is passed on, so namespaces and attributes, such as the version on <plist>,
// have no influence on the result.
void onStartElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int, int, const xmlChar**) {
    readerOf(context).start(reinterpret_cast<const char*>(localName));
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*) {
    readerOf(context).end(reinterpret_cast<const char*>(localName));
}

void onCharacters(void* context, const xmlChar* text, int length) {
    if (length > 0) readerOf(context).text(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// A reference the parser reports here rejects the document, because there is no text to put in its
// place.
void onReference(void* context, const xmlChar* name) {
    readerOf(context).fail("undefined entity &%s;", reinterpret_cast<const char*>(name));
}

// Handles recoverable and fatal errors alike, so either kind ends the parse. The finished message
// is passed on through "%s", which keeps percent signs quoted from the document from being read as
// format directives.
void onError(void* context, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    readerOf(context).fail("%s", buffer);
}

// Warnings are only logged; the parse goes on and the document can still be accepted.
void onWarning(void*, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    size_t length = std::strlen(buffer);
    while (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
    log("plist: XML warning: %s", buffer);
}

// Only notes the text. The document is rejected later, when failOnGenericReport() runs after the
// parse.
void onGenericError(void* context, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    readerOf(context).noteGeneric(buffer);
}

// libxml2 sends reports that have no parser context (encoding conversion, input buffers) to a
// per-thread generic handler that writes to stderr; during one parse they go to its reader instead.
class GenericErrorsTo {
public:
    // Remembers the current handler and its context so the destructor can put them back. The
    // reader has to outlive this object, since libxml2 holds its address in the meantime.
    explicit GenericErrorsTo(PlistReader& reader)
        : m_previous(xmlGenericError), m_previousContext(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(&reader, onGenericError);
    }
    ~GenericErrorsTo() { xmlSetGenericErrorFunc(m_previousContext, m_previous); }
    // A copy would put the earlier handler back a second time, possibly during another parse.
    GenericErrorsTo(const GenericErrorsTo&) = delete;
    GenericErrorsTo& operator=(const GenericErrorsTo&) = delete;

private:
    xmlGenericErrorFunc m_previous;
    void* m_previousContext;
};

// XML 1.0 carries tab, newline, carriage return (as a reference) and valid UTF-8 from U+0020 up.
bool xmlCanCarry(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        int extra;
        uint32_t code;
        // The lead byte tells how many continuation bytes follow and supplies the top bits of the
        // code point. A stray continuation byte, or a lead from 0xF8 up, matches no pattern and is
        // refused.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The character takes extra + 1 bytes, so text cut off in the middle of one is refused
        // before p[i] could read past the end.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82
            // to 0x20AC.
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Smallest code point for each number of continuation bytes; a lower result is an overlong
        // form. C0 80 decodes to 0, which is below 0x80, and is refused. Surrogates, 0xFFFE and
        // 0xFFFF are not XML characters either.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
            code == 0xFFFF) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

// The text must have passed xmlCanCarry() first, because other control bytes and broken UTF-8
// would be copied unchanged.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A raw carriage return would be read back as a newline.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Appends the element for one value, indented by one tab per depth, and calls itself for the
// children. When it returns false, out holds a partial text that the caller has to discard.
bool writeValue(std::string& out, const Value& value, int depth) {
    const std::string indent(static_cast<size_t>(depth), '\t');
    switch (value.type()) {
        case Value::Type::Null: return true;
        case Value::Type::Bool: out += indent + (value.asBool() ? "<true/>\n" : "<false/>\n"); return true;
        case Value::Type::Integer: out += indent + "<integer>" + value.asString() + "</integer>\n"; return true;
        case Value::Type::Real: out += indent + "<real>" + value.asString() + "</real>\n"; return true;
        case Value::Type::String: {
            const std::string& text = value.asString();
            if (xmlCanCarry(text)) {
                out += indent + "<string>";
                appendEscaped(out, text);
                out += "</string>\n";
            } else {
                out += indent + "<data>" + base64Encode(text) + "</data>\n";
            }
            return true;
        }
        case Value::Type::Array: {
            if (value.size() == 0) {
                out += indent + "<array/>\n";
                return true;
            }
            out += indent + "<array>\n";
            for (const Value& element : value.asArray()) {
                if (!writeValue(out, element, depth + 1)) return false;
            }
            out += indent + "</array>\n";
            return true;
        }
        case Value::Type::Dictionary: {
            if (value.size() == 0) {
                out += indent + "<dict/>\n";
                return true;
            }
            out += indent + "<dict>\n";
            for (const auto& member : value.asDictionary()) {
                // Skipped before the key is written, because a <key> without a value would make
                // the reader reject the document.
                if (member.second.isNull()) continue;
                if (!xmlCanCarry(member.first)) {
                    log("plist: key \"%s\" cannot be written as XML", member.first.c_str());
                    return false;
                }
                out += indent + "\t<key>";
                appendEscaped(out, member.first);
                out += "</key>\n";
                if (!writeValue(out, member.second, depth + 1)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
    }
    return false;
}

}  // namespace

Value parsePlist(const unsigned char* data, size_t size) {
    static std::once_flag initOnce;
    // Sets up libxml2's global state once, even when several threads make their first parse at the
    // same time.
    std::call_once(initOnce, [] { xmlInitParser(); });
    if (!data || size == 0) {
        log("plist: empty document");
        return Value();
    }

    // Only our own callbacks: no tree building, no entity declarations, no external subset.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    // The magic value tells libxml2 that the SAX2 fields are filled in; without it startElementNs
    // and endElementNs would not be used.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    // CDATA sections and white space that the parser takes for ignorable go the same way as plain
    // text, so a <string> loses neither.
    handler.cdataBlock = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.reference = onReference;
    handler.error = onError;
    handler.fatalError = onError;
    handler.warning = onWarning;

    xmlParserCtxtPtr context = nullptr;
    PlistReader reader(&context);
    // Declared after the reader and so destroyed before it, which means the handler never points
    // at a dead reader. Being in place before the parser is created, it also catches reports from
    // the creation itself.
    const GenericErrorsTo genericErrors(reader);
    // The first bytes go in at creation so the encoding is detected from them.
    const size_t first = std::min<size_t>(size, 4);
    context = xmlCreatePushParserCtxt(&handler, &reader, reinterpret_cast<const char*>(data), static_cast<int>(first),
                                      nullptr);
    if (!context) {
        log("plist: cannot create an XML parser");
        return Value();
    }
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    size_t offset = first;
    for (;;) {
        // The length parameter is an int, so larger documents go in as several chunks. If the
        // first bytes were already the whole document, chunk is 0 and the call only signals the
        // end.
        const size_t chunk = std::min<size_t>(size - offset, INT_MAX);
        const bool last = offset + chunk == size;
        xmlParseChunk(context, reinterpret_cast<const char*>(data + offset), static_cast<int>(chunk), last ? 1 : 0);
        offset += chunk;
        if (last || reader.failed()) break;
    }
    // Read here because the context is freed a few lines below.
    const bool wellFormed = context->wellFormed != 0;
    // libxml2 may have made a document for a DTD's declarations even without tree callbacks.
    if (context->myDoc) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    xmlFreeParserCtxt(context);
    // fail() may still be called after this point, and the null pointer is what keeps it away from
    // the freed parser.
    context = nullptr;

    // Comes before the general message below so that the more specific text wins. If a callback
    // has already failed the parse, fail() ignores both.
    reader.failOnGenericReport();
    if (!wellFormed && !reader.failed()) reader.fail("document is not well-formed XML");
    if (!reader.finish()) {
        log("plist: %s", reader.error().c_str());
        return Value();
    }
    return reader.takeRoot();
}

Value readPlistFile(const std::string& name) {
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(name);
    const FileData data = files->getFileData(fullPath);
    if (!data) {
        log("plist: cannot read %s", fullPath.c_str());
        return Value();
    }
    const Value value = parsePlist(data.data(), data.size());
    // parsePlist() logs the reason but does not know the path, so the path is added here.
    if (value.isNull()) log("plist: %s is not a valid property list", fullPath.c_str());
    return value;
}

bool serializePlist(const Value& value, std::string& out) {
    // Replaces whatever out held before.
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (value.isNull()) {
        out += "<dict/>\n";
    } else if (!writeValue(out, value, 0)) {
        // The caller gets an empty string rather than half a document.
        out.clear();
        return false;
    }
    out += "</plist>\n";
    return true;
}

bool writePlistFile(const Value& value, const std::string& path) {
    std::string text;
    // The text is complete before any file is created, so a value that cannot be written leaves
    // the disk untouched.
    if (!serializePlist(value, text)) return false;

    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the counter separates calls within this one. Keeping
    // the file beside path means the rename does not have to cross directories.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // O_EXCL makes the call fail if the name already exists, so the clean-up below only removes a
    // file that was created here.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        log("plist: cannot create %s (%s)", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, p, left);
        // write() may be interrupted or take fewer bytes than asked, so the call is repeated or
        // continued from where it stopped. A result of 0 counts as a failure, which keeps the loop
        // from spinning.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    // Flushed to the disk before the rename, so a crash leaves either the old file or the new one.
    if (ok && ::fsync(fd) != 0) ok = false;
    // close() can report a late write error, so its result counts too. It runs on the failure path
    // as well, so the descriptor is not leaked.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        log("plist: writing %s failed (%s)", temporary.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    if (!FileUtils::renameFile(temporary, path)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace engine
