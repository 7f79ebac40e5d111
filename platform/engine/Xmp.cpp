// XMP properties that readers prefer over /Info are rewritten as text: packets are small and
// written by many tools, so a tolerant scan beats requiring a full XML parser in the engine.
#include "EngineInternal.h"

#include <algorithm>
#include <vector>

namespace brelvo {
namespace {

// Namespace names as they must appear in xmlns declarations; properties are matched through any
// prefix the packet binds to these, not by prefix text alone.
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";

// Layout of a value inside its element: plain text, a language alternative, an ordered list, or a
// PDF date converted to XMP form.
enum class Shape { Simple, Alt, Seq, Date };

// One rewritable property; entries that share a key are all removed when that key appears in the
// changes.
struct Property {
    int key;
    std::string_view uri;
    std::string_view prefix;  // the usual one, used when we write the property
    std::string_view name;
    Shape shape;
    bool written;  // false: only removed, as dc:subject duplicates pdf:Keywords as a list
};

// Table order sets the order in which written properties appear in the new Description.
constexpr Property kProperties[] = {
    {1, kDc, "dc", "creator", Shape::Seq, true},
    {2, kDc, "dc", "title", Shape::Alt, true},
    {3, kDc, "dc", "description", Shape::Alt, true},
    {4, kPdf, "pdf", "Keywords", Shape::Simple, true},
    {4, kDc, "dc", "subject", Shape::Simple, false},
    {5, kXmp, "xmp", "CreatorTool", Shape::Simple, true},
    {6, kPdf, "pdf", "Producer", Shape::Simple, true},
    {7, kXmp, "xmp", "CreateDate", Shape::Date, true},
    {8, kXmp, "xmp", "ModifyDate", Shape::Date, true},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Prefixes bound to uri anywhere in the packet, plus the usual one.
std::vector<std::string> PrefixesFor(const std::string& xml, std::string_view uri, std::string_view usual)
{
    // The usual prefix always comes first and is always searched, even where the packet never
    // declares it.
    std::vector<std::string> prefixes{std::string(usual)};
    // Each declaration is read as prefix, optional spaces, '=', optional spaces, then a quoted
    // value; anything not of that form is skipped and the search moves on.
    for (std::size_t at = xml.find("xmlns:"); at != std::string::npos; at = xml.find("xmlns:", at + 1)) {
        std::size_t i = at + 6;
        std::size_t end = i;
        while (end < xml.size() && !IsSpace(xml[end]) && xml[end] != '=')
            ++end;
        std::string prefix = xml.substr(i, end - i);
        i = end;
        while (i < xml.size() && IsSpace(xml[i]))
            ++i;
        if (i >= xml.size() || xml[i] != '=')
            continue;
        ++i;
        while (i < xml.size() && IsSpace(xml[i]))
            ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\''))
            continue;
        // The value ends at the next quote of the same kind, so both single- and double-quoted
        // declarations are read.
        const std::size_t close = xml.find(xml[i], i + 1);
        if (close == std::string::npos)
            continue;
        // Empty prefixes and repeats are dropped, so each prefix is searched only once by the
        // caller.
        if (std::string_view(xml).substr(i + 1, close - i - 1) == uri && !prefix.empty() &&
            std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
            prefixes.push_back(prefix);
    }
    return prefixes;
}

// Index of the '>' ending the tag whose name ends before from; npos when the tag never ends.
std::size_t TagEnd(const std::string& xml, std::size_t from)
{
    // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
    char quote = 0;
    for (std::size_t i = from; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

bool EndsName(const std::string& xml, std::size_t at)
{
    // Keeps "<dc:title" from matching "<dc:titleX": the name must be followed by space, '>' or
    // '/', and not by the end of the text.
    return at < xml.size() && (IsSpace(xml[at]) || xml[at] == '>' || xml[at] == '/');
}

// Erases [start, end) and the indentation before it when that follows a tag.
std::size_t EraseWithIndent(std::string& xml, std::size_t start, std::size_t end)
{
    std::size_t from = start;
    while (from > 0 && IsSpace(xml[from - 1]))
        --from;
    // Example: in ">\n   <dc:title/>" the newline and spaces go with the element; after ordinary
    // text they stay, so two words are never joined.
    if (from == 0 || xml[from - 1] != '>')
        from = start;
    xml.erase(from, end - from);
    // Scanning resumes here, because everything after the erased span has shifted left.
    return from;
}

bool RemoveElements(std::string& xml, const std::string& qname)
{
    // Neither pattern includes '>', so tags carrying attributes or space before their '>' still
    // match.
    const std::string open = "<" + qname;
    const std::string close = "</" + qname;
    std::size_t at = 0;
    while ((at = xml.find(open, at)) != std::string::npos) {
        if (!EndsName(xml, at + open.size())) {
            at += open.size();
            continue;
        }
        const std::size_t startEnd = TagEnd(xml, at + open.size());
        // An unterminated start tag stops the scan with false; removals already made stay in the
        // text.
        if (startEnd == std::string::npos)
            return false;
        std::size_t end = startEnd + 1;
        // A start tag ending in "/>" is an empty element and has no end tag to find.
        if (xml[startEnd - 1] != '/') {
            // Find the matching end tag, allowing the same name nested inside.
            int depth = 1;
            std::size_t scan = end;
            while (depth > 0) {
                const std::size_t nextOpen = xml.find(open, scan);
                const std::size_t nextClose = xml.find(close, scan);
                if (nextClose == std::string::npos)
                    return false;
                // A nested start tag of the same name raises the depth unless it is self-closing,
                // so with one nested element depth goes 1, 2, 1, 0 and the outer end tag is the
                // one matched.
                if (nextOpen != std::string::npos && nextOpen < nextClose && EndsName(xml, nextOpen + open.size())) {
                    const std::size_t nestedEnd = TagEnd(xml, nextOpen + open.size());
                    if (nestedEnd == std::string::npos)
                        return false;
                    if (xml[nestedEnd - 1] != '/')
                        ++depth;
                    scan = nestedEnd + 1;
                    continue;
                }
                std::size_t i = nextClose + close.size();
                while (i < xml.size() && IsSpace(xml[i]))
                    ++i;
                // An end tag of a longer name such as "</dc:titleX>" is passed over.
                if (i >= xml.size() || xml[i] != '>') {
                    scan = nextClose + close.size();
                    continue;
                }
                --depth;
                scan = i + 1;
            }
            // end lies just past the matching '>', so the whole element, contents included, is
            // erased.
            end = scan;
        }
        at = EraseWithIndent(xml, at, end);
    }
    return true;
}

bool RemoveAttributes(std::string& xml, const std::string& qname)
{
    std::size_t at = 0;
    while ((at = xml.find(qname, at)) != std::string::npos) {
        std::size_t i = at + qname.size();
        // The name must follow whitespace, so "xpdf:Producer" and the element name in
        // "<pdf:Producer" are not taken as attributes.
        if (at == 0 || !IsSpace(xml[at - 1])) {
            at = i;
            continue;
        }
        while (i < xml.size() && IsSpace(xml[i]))
            ++i;
        if (i >= xml.size() || xml[i] != '=') {
            at = i;
            continue;
        }
        ++i;
        while (i < xml.size() && IsSpace(xml[i]))
            ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) {
            at = i;
            continue;
        }
        const std::size_t closeQuote = xml.find(xml[i], i + 1);
        if (closeQuote == std::string::npos)
            return false;
        const std::size_t lt = xml.rfind('<', at);
        const std::size_t gt = xml.rfind('>', at);
        // It counts as an attribute only inside a tag: the nearest '<' before it must come after
        // the nearest '>'.
        if (lt == std::string::npos || (gt != std::string::npos && gt > lt)) {
            at = closeQuote + 1;  // text that merely looks like an attribute
            continue;
        }
        std::size_t from = at;
        while (from > 0 && IsSpace(xml[from - 1]))
            --from;
        xml.erase(from, closeQuote + 1 - from);
        // The whitespace before the attribute goes with it and one space is put back, so "<d
        // pdf:Producer=\"x\"/>" becomes "<d />" and neighbouring names never meet.
        xml.insert(from, 1, ' ');
        at = from + 1;
    }
    return true;
}

// Escapes what matters in element text and in double-quoted attributes; other control characters
// are dropped rather than escaped.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters other than tab and line ends are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out.push_back(c);
        }
    }
    return out;
}

// rdf is the prefix the packet binds to the RDF namespace, used for the Alt and Seq wrappers.
std::string PropertyXml(const Property& property, const std::string& value, const std::string& rdf)
{
    const std::string qname = std::string(property.prefix) + ":" + std::string(property.name);
    std::string inner;
    switch (property.shape) {
    case Shape::Simple:
        inner = Escape(value);
        break;
    case Shape::Date:
        inner = PdfDateToXmp(value);
        // A value that does not convert yields an empty string, so the property is only removed
        // and never written.
        if (inner.empty())
            return {};
        break;
    case Shape::Alt:
        // A language alternative with a single x-default entry holding the value.
        inner = "<" + rdf + ":Alt><" + rdf + ":li xml:lang=\"x-default\">" + Escape(value) + "</" + rdf + ":li></" +
                rdf + ":Alt>";
        break;
    case Shape::Seq:
        inner = "<" + rdf + ":Seq><" + rdf + ":li>" + Escape(value) + "</" + rdf + ":li></" + rdf + ":Seq>";
        break;
    }
    // Indented and ended with a newline to sit inside the Description that RewriteXmp builds.
    return "   <" + qname + ">" + inner + "</" + qname + ">\n";
}

// Reads exactly count digits starting at at; on failure at is left where it was.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

std::string TwoDigits(int value)
{
    // Meant for 0 to 99, the ranges that the date parser checks before calling it.
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string PdfDateToXmp(std::string_view date)
{
    // The "D:" lead-in is optional.
    std::size_t at = date.substr(0, 2) == "D:" ? 2 : 0;
    int year = 0;
    if (!ReadDigits(date, at, 4, year))
        return {};
    // to_string drops leading zeros, so a year read as "0099" gives "99" and is padded back to
    // four digits.
    std::string out = std::to_string(year);
    while (out.size() < 4)
        out.insert(out.begin(), '0');
    // Month, day, hour, minute, second: each optional once the ones before it are present.
    static constexpr int lowest[] = {1, 1, 0, 0, 0};
    static constexpr int highest[] = {12, 31, 23, 59, 59};
    int parts[5] = {};
    int count = 0;
    // Pairs are read until a non-digit; each must fall in its range, so a month of 13 or a minute
    // of 60 rejects the whole date.
    while (count < 5 && at < date.size() && date[at] >= '0' && date[at] <= '9') {
        int value = 0;
        if (!ReadDigits(date, at, 2, value) || value < lowest[count] || value > highest[count])
            return {};
        parts[count++] = value;
    }
    if (count >= 1)
        out.append("-").append(TwoDigits(parts[0]));
    if (count >= 2)
        out.append("-").append(TwoDigits(parts[1]));
    if (count >= 3)
        out.append("T").append(TwoDigits(parts[2])).append(":").append(TwoDigits(count >= 4 ? parts[3] : 0));
    if (count >= 5)
        out.append(":").append(TwoDigits(parts[4]));
    // Anything left after the digits must be a zone: Z, or a sign with hours and optional minutes,
    // each optionally followed by an apostrophe.
    if (at < date.size()) {
        const char sign = date[at++];
        if (sign == 'Z') {
            if (count >= 3)
                out += "Z";
            if (at < date.size() && date[at] == '\'')
                ++at;  // some writers put Z'
        } else if (sign == '+' || sign == '-') {
            int hours = 0, minutes = 0;
            if (!ReadDigits(date, at, 2, hours) || hours > 23)
                return {};
            if (at < date.size() && date[at] == '\'')
                ++at;
            // Minutes are optional when the text ends after the hours: "+05" gives "+05:00" and
            // "+05'30'" gives "+05:30".
            if (at < date.size() && !ReadDigits(date, at, 2, minutes))
                return {};
            if (minutes > 59)
                return {};
            if (at < date.size() && date[at] == '\'')
                ++at;
            // A zone is written only when a time of day is present, since a date alone carries no
            // offset.
            if (count >= 3)
                out += std::string(1, sign) + TwoDigits(hours) + ":" + TwoDigits(minutes);
        } else {
            return {};
        }
    }
    // Any unread trailing character makes the whole date invalid.
    return at == date.size() ? out : std::string();
}

bool RewriteXmp(std::string& packet, const std::map<int, std::string>& changes)
{
    // The RDF prefixes are gathered before any removal changes the packet.
    const std::vector<std::string> rdfPrefixes = PrefixesFor(packet, kRdf, "rdf");
    for (const Property& property : kProperties) {
        // A key present with an empty value still removes the property, which is how a value is
        // cleared.
        if (!changes.count(property.key))
            continue;
        for (const std::string& prefix : PrefixesFor(packet, property.uri, property.prefix)) {
            const std::string qname = prefix + ":" + std::string(property.name);
            // Elements first, then attributes; an unbalanced tag or an unterminated value stops
            // everything with false.
            if (!RemoveElements(packet, qname) || !RemoveAttributes(packet, qname))
                return false;
        }
    }

    std::string rdf;
    std::size_t insertAt = std::string::npos;
    for (const std::string& prefix : rdfPrefixes) {
        const std::size_t at = packet.rfind("</" + prefix + ":RDF");
        // The new Description goes before the last closing RDF tag of any RDF prefix, and that
        // tag's prefix is reused for everything written.
        if (at != std::string::npos && (insertAt == std::string::npos || at > insertAt)) {
            insertAt = at;
            rdf = prefix;
        }
    }
    if (insertAt == std::string::npos)
        return false;

    std::string properties;
    for (const Property& property : kProperties) {
        const auto change = changes.find(property.key);
        // Only entries marked written with a non-empty value are written; a date that does not
        // convert adds nothing.
        if (property.written && change != changes.end() && !change->second.empty())
            properties += PropertyXml(property, change->second, rdf);
    }
    if (!properties.empty()) {
        // The Description declares dc, pdf and xmp itself, so the written prefixes are bound
        // whatever prefixes the packet uses, and an empty about refers to the document as a whole.
        const std::string description = " <" + rdf + ":Description " + rdf + ":about=\"\" xmlns:dc=\"" +
                                        std::string(kDc) + "\" xmlns:pdf=\"" + std::string(kPdf) +
                                        "\" xmlns:xmp=\"" + std::string(kXmp) + "\">\n" + properties + " </" + rdf +
                                        ":Description>\n";
        packet.insert(insertAt, description);
    }
    return true;
}

}  // namespace brelvo
