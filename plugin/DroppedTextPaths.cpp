#include "DroppedTextPaths.h"
#include "DroppedFileStaging.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace varnel
{
namespace
{
    // No file system here takes a path longer than this.
    constexpr size_t maximumPathBytes = 4096;

    // Room for such a path with blanks around it, or written as a file URL
    // with every byte escaped; longer texts are not looked at.
    constexpr size_t maximumCandidateBytes = 4 * maximumPathBytes;

    // Real drag XML (property lists) nests a handful of levels. The XML parser
    // recurses once per level, so deeper texts are not parsed at all.
    constexpr int maximumXmlDepth = 64;

    // The text's UTF-8 length, counting no further than just past the limit.
    size_t getNumBytesUpTo (const juce::String& text, size_t limit)
    {
        return strnlen (text.toRawUTF8(), limit + 1);
    }

    bool isXmlSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    bool isXmlNameChar (char c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.'; }
    char toLowerAscii (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

    //==============================================================================
    /** Walks a text the way juce::XmlDocument would parse it, to learn before
        parsing whether that is safe: the parser recurses per nesting level and
        expands entities declared in the text itself, so a hostile drop could
        exhaust the stack or blow up. Anything this walk does not fully follow
        is left unparsed; the text's lines are still searched. */
    class XmlPreflight
    {
    public:
        explicit XmlPreflight (const juce::String& text)
            : pos (text.toRawUTF8())
            , end (pos + text.getNumBytesAsUTF8())
        {
        }

        bool isSafeToParse()
        {
            // The parser skips white space, comments and processing instructions
            // (the XML declaration among them) before a document type, and again before the root.
            if (! skipMisc())
                return false;

            if (startsWith ("<!DOCTYPE") && ! skipDoctype())
                return false;

            if (! skipMisc() || ! startsWith ("<"))
                return false;

            for (int depth = 0;;)
            {
                bool opened = false;

                if (! readStartTag (opened))
                    return false;

                if (opened && ++depth > maximumXmlDepth)
                    return false;

                if (depth == 0)
                    return true; // a root element of the form <root/>

                if (! readContentUpToStartTag (depth))
                    return false;

                if (depth == 0)
                    return true;
            }
        }

    private:
        const char* pos;
        const char* const end;

        bool atEnd() const { return pos >= end; }

        bool startsWith (const char* literal) const
        {
            const auto length = std::strlen (literal);
            return static_cast<size_t> (end - pos) >= length && std::memcmp (pos, literal, length) == 0;
        }

        bool startsWithIgnoringCase (const char* literal) const
        {
            const auto length = std::strlen (literal);
            return static_cast<size_t> (end - pos) >= length
                   && std::equal (literal, literal + length, pos, [] (char a, char b)
                                  { return a == toLowerAscii (b); });
        }

        bool skipPast (const char* literal)
        {
            const auto length = std::strlen (literal);
            const auto* found = std::search (pos, end, literal, literal + length);

            if (found == end)
                return false;

            pos = found + length;
            return true;
        }

        // As the parser does: the closer is looked for only after the whole opener,
        // so "<!-->" opens a comment rather than being one.
        bool skipSection (const char* opener, const char* closer)
        {
            pos += std::strlen (opener);
            return skipPast (closer);
        }

        void skipWhitespace()
        {
            while (! atEnd() && isXmlSpace (*pos))
                ++pos;
        }

        void skipName()
        {
            while (! atEnd() && isXmlNameChar (*pos))
                ++pos;
        }

        // The parser balances < and > to find the end of a document type.
        bool skipDoctype()
        {
            pos += 9;

            for (int open = 1; open > 0; ++pos)
            {
                if (atEnd())
                    return false;

                if (*pos == '<')
                    ++open;
                else if (*pos == '>')
                    --open;
            }

            return true;
        }

        bool skipMisc()
        {
            for (;;)
            {
                skipWhitespace();

                if (startsWith ("<!--"))
                {
                    if (! skipSection ("<!--", "-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipSection ("<?", "?>"))
                        return false;
                }
                else
                    return true;
            }
        }

        // Only the predefined entities and character references: anything else
        // makes the parser search (and expand) the document's own declarations.
        bool skipEntity()
        {
            ++pos;

            for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (startsWithIgnoringCase (name))
                {
                    pos += std::strlen (name);
                    return true;
                }
            }

            if (atEnd() || *pos != '#')
                return false;

            ++pos;
            const bool hex = ! atEnd() && (*pos == 'x' || *pos == 'X');

            if (hex)
                ++pos;

            int digits = 0;

            for (; ! atEnd() && *pos != ';'; ++pos, ++digits)
                if (! (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *pos) >= 0
                           : (*pos >= '0' && *pos <= '9')))
                    return false;

            if (atEnd() || digits == 0 || digits > (hex ? 8 : 12))
                return false;

            ++pos;
            return true;
        }

        bool readStartTag (bool& opened)
        {
            ++pos; // the '<'

            if (atEnd() || ! isXmlNameChar (*pos))
                return false;

            skipName();

            for (;;)
            {
                skipWhitespace();

                if (startsWith ("/>"))
                {
                    pos += 2;
                    opened = false;
                    return true;
                }

                if (startsWith (">"))
                {
                    ++pos;
                    opened = true;
                    return true;
                }

                if (atEnd() || ! isXmlNameChar (*pos))
                    return false;

                skipName();
                skipWhitespace();

                if (! startsWith ("="))
                    return false;

                ++pos;
                skipWhitespace();

                if (atEnd() || (*pos != '"' && *pos != '\''))
                    return false;

                const auto quote = *pos++;

                for (;;)
                {
                    if (atEnd())
                        return false;

                    if (*pos == quote)
                    {
                        ++pos;
                        break;
                    }

                    if (*pos == '&')
                    {
                        if (! skipEntity())
                            return false;
                    }
                    else
                    {
                        ++pos;
                    }
                }
            }
        }

        // Text, comments, processing instructions, CDATA and closing tags, up to
        // the next start tag or the root's closing tag.
        bool readContentUpToStartTag (int& depth)
        {
            for (;;)
            {
                if (atEnd())
                    return false;

                if (*pos == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                if (*pos != '<')
                {
                    ++pos;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    if (! skipSection ("<!--", "-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipSection ("<![CDATA[", "]]>"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    // The parser never gets past a processing instruction inside an element.
                    return false;
                }
                else if (startsWith ("</"))
                {
                    if (! skipPast (">"))
                        return false;

                    if (--depth == 0)
                        return true;
                }
                else
                {
                    return true;
                }
            }
        }
    };

    //==============================================================================
    /** "+" becomes a blank and %XX the byte it gives, as juce::URL::removeEscapeChars
        does, but in one pass. Texts that decode to no valid UTF-8, or to a zero
        byte (which would cut the path short), name no file and give "". */
    juce::String decodeFileUrlPath (const juce::String& encoded)
    {
        const auto* source = encoded.toRawUTF8();
        const auto numBytes = encoded.getNumBytesAsUTF8();

        std::string bytes;
        bytes.reserve (numBytes);

        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto c = source[i];

            if (c == '%' && i + 2 < numBytes)
            {
                const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) source[i + 1]);
                const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) source[i + 2]);

                if (high >= 0 && low >= 0)
                {
                    bytes.push_back (static_cast<char> ((high << 4) + low));
                    i += 2;
                    continue;
                }
            }

            bytes.push_back (c == '+' ? ' ' : c);
        }

        if (! isWellFormedUtf8WithoutNul (bytes.data(), bytes.size()))
            return {};

        return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    }

    bool endsFileUrlToken (char c)
    {
        return c == '"' || c == '\'' || c == '<' || c == '>' || isXmlSpace (c);
    }

    //==============================================================================
    class DroppedPathCollector
    {
    public:
        juce::StringArray paths;

        void collectFromXml (const juce::XmlElement& root)
        {
            subTexts.clear();
            joinSubTexts (root);

            size_t index = 0;
            collectDroppedFilePathsFromXml (root, index);
        }

        void addLine (const juce::String& line)
        {
            addDroppedFilePathCandidate (line);
            addFileUrlsInLine (line);
        }

    private:
        // Every path looked up on disk, found or not, as UTF-8.
        std::unordered_set<std::string> checkedPaths;

        // Each element's joined text (getAllSubText) in document order; "" when
        // empty or too long to be a path. Joined once, bottom-up, since asking
        // every element for it would copy the text once per enclosing level.
        std::vector<juce::String> subTexts;

        struct JoinedText
        {
            juce::String text;
            size_t numBytes = 0;
            bool tooLong = false;
        };

        JoinedText joinSubTexts (const juce::XmlElement& element)
        {
            const auto index = subTexts.size();
            subTexts.emplace_back();

            if (element.isTextElement())
            {
                JoinedText joined { element.getText(), 0, false };
                joined.numBytes = getNumBytesUpTo (joined.text, maximumCandidateBytes);

                if (joined.numBytes > maximumCandidateBytes)
                    return { {}, 0, true };

                subTexts[index] = joined.text;
                return joined;
            }

            juce::String onlyPart; // shared, not copied, while one child has text
            std::string bytes; // the joined bytes once a second one has
            size_t numBytes = 0;
            bool tooLong = false;

            for (auto* child : element.getChildIterator())
            {
                const auto part = joinSubTexts (*child);

                if (tooLong || (part.numBytes == 0 && ! part.tooLong))
                    continue;

                if (part.tooLong || numBytes + part.numBytes > maximumCandidateBytes)
                {
                    tooLong = true;
                    continue;
                }

                if (numBytes == 0)
                {
                    onlyPart = part.text;
                }
                else
                {
                    if (bytes.empty())
                        bytes.assign (onlyPart.toRawUTF8(), numBytes);

                    bytes.append (part.text.toRawUTF8(), part.numBytes);
                }

                numBytes += part.numBytes;
            }

            if (tooLong)
                return { {}, 0, true };

            const auto text = bytes.empty() ? onlyPart
                                            : juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
            subTexts[index] = text;
            return { text, numBytes, false };
        }

        // Depth first, parent before children: attribute values, then the joined text.
        void collectDroppedFilePathsFromXml (const juce::XmlElement& element, size_t& index)
        {
            const auto subText = subTexts[index++];

            // A text node keeps its text as an attribute of its own; that is not an XML attribute.
            if (! element.isTextElement())
                for (int i = 0; i < element.getNumAttributes(); ++i)
                    addDroppedFilePathCandidate (element.getAttributeValue (i));

            if (subText.isNotEmpty())
                addDroppedFilePathCandidate (subText);

            for (auto* child : element.getChildIterator())
                collectDroppedFilePathsFromXml (*child, index);
        }

        void addFileUrlsInLine (const juce::String& line)
        {
            static constexpr char scheme[] = "file://";
            constexpr size_t schemeLength = sizeof (scheme) - 1;

            const auto* pos = line.toRawUTF8();
            const auto* end = pos + line.getNumBytesAsUTF8();

            for (;;)
            {
                const auto* found = std::search (pos, end, scheme, scheme + schemeLength, [] (char a, char b)
                                                 { return toLowerAscii (a) == b; });

                if (found == end)
                    return;

                const auto* token = found + schemeLength;
                const auto* tokenEnd = std::find_if (token, end, endsFileUrlToken);

                if (static_cast<size_t> (tokenEnd - token) <= maximumCandidateBytes)
                    addDroppedFilePathCandidate ("file://" + juce::String::fromUTF8 (token, static_cast<int> (tokenEnd - token)));

                pos = tokenEnd;
            }
        }

        void addDroppedFilePathCandidate (const juce::String& candidate)
        {
            if (getNumBytesUpTo (candidate, maximumCandidateBytes) > maximumCandidateBytes)
                return;

            auto text = candidate.trim().unquoted();

            if (text.startsWithIgnoreCase ("file://"))
            {
                text = decodeFileUrlPath (text.fromFirstOccurrenceOf ("file://", false, false));

                if (text.startsWithIgnoreCase ("localhost/"))
                    text = text.substring (9);
            }

            // Too long to be a path: no need to parse it as one.
            if (getNumBytesUpTo (text, maximumPathBytes) > maximumPathBytes)
                return;

            juce::File file;

            if (text.startsWithChar ('~'))
                file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                           .getChildFile (text.substring (1).trimCharactersAtStart ("/"));
            else if (text.startsWithChar ('/'))
                file = juce::File (text);
            else
                return;

            const auto path = file.getFullPathName();

            // Only names that could be audio files cost a look at the disk, and each only once.
            if (path.isEmpty() || ! isSupportedAudioExtension (file.getFileExtension()))
                return;

            if (checkedPaths.insert (path.toStdString()).second && isSupportedAudioFile (file))
                paths.add (path);
        }
    };
} // namespace

juce::StringArray findDroppedAudioFilePaths (const juce::String& dropped)
{
    const auto text = makeWellFormedText (dropped);
    DroppedPathCollector collector;

    if (XmlPreflight (text).isSafeToParse())
        if (auto xml = juce::XmlDocument::parse (text))
            collector.collectFromXml (*xml);

    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
        collector.addLine (line);

    return collector.paths;
}
} // namespace varnel
