#include "JsonText.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace varnel
{
namespace
{
    // Copies bytes up to the first that JSON or a single-quoted script would
    // escape, or that is not ASCII, and says how many it copied. A Base64
    // chunk has none, so it is checked and copied in one pass, sixteen bytes
    // at a time where the processor can.
    size_t copyUntilSpecialByte (const char* bytes, size_t size, char* dst)
    {
        size_t i = 0;

#if defined(__SSE2__)
        const auto space = _mm_set1_epi8 (0x20), quote = _mm_set1_epi8 ('"'),
                   apostrophe = _mm_set1_epi8 ('\''), backslash = _mm_set1_epi8 ('\\');

        for (; i + 16 <= size; i += 16)
        {
            const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + i));
            // Signed: bytes from 0x80 up count as below a space too.
            const auto special = _mm_or_si128 (_mm_or_si128 (_mm_cmplt_epi8 (v, space), _mm_cmpeq_epi8 (v, quote)),
                                               _mm_or_si128 (_mm_cmpeq_epi8 (v, apostrophe), _mm_cmpeq_epi8 (v, backslash)));

            if (_mm_movemask_epi8 (special) != 0)
                break;

            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), v);
        }
#endif

        for (; i < size; ++i)
        {
            const auto c = static_cast<unsigned char> (bytes[i]);

            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '\'')
                return i;

            dst[i] = bytes[i];
        }

        return size;
    }

    /** Writes a juce::String in place: a chunk's answer is copied once, into
        the text that is sent, instead of through buffers that each cost their
        own page faults. */
    class StringSink
    {
    public:
        StringSink (juce::String& target, size_t expectedSize)
            : text (target)
        {
            // A buffer someone else still holds is left to them, not copied.
            if (text.getReferenceCount() > 1)
                text = {};

            reserve (expectedSize);
        }

        void append (const char* bytes, size_t size)
        {
            if (used + size >= capacity)
                reserve (std::max (capacity * 2, used + size + 1));

            std::memcpy (data + used, bytes, size);
            used += size;
        }

        void append (char c) { append (&c, 1); }

        /** Appends the bytes up to the first special one (see copyUntilSpecialByte); returns how many. */
        size_t appendUntilSpecialByte (const char* bytes, size_t size)
        {
            if (used + size >= capacity)
                reserve (std::max (capacity * 2, used + size + 1));

            const auto copied = copyUntilSpecialByte (bytes, size, data + used);
            used += copied;
            return copied;
        }

        size_t getSize() const noexcept { return used; }
        void truncate (size_t size) noexcept { used = std::min (used, size); }
        void append (const juce::String& t) { append (t.toRawUTF8(), std::strlen (t.toRawUTF8())); }

        size_t getCapacity() const noexcept { return capacity; }

        juce::String finish()
        {
            data[used] = 0;
            return text;
        }

    private:
        void reserve (size_t numBytes)
        {
            data[used] = 0;
            text.preallocateBytes (numBytes);
            data = text.getCharPointer().getAddress();
            capacity = numBytes;
        }

        juce::String& text;
        char empty = 0;
        char* data = &empty;
        size_t used = 0, capacity = 0;
    };

    /** Writes JSON; inside a script it also escapes, as the framework does,
        what a single-quoted script string would read differently (a
        backslash, a quote), so a chunk is copied only once. */
    class JsonWriter
    {
    public:
        JsonWriter (StringSink& sinkToUse, bool insideSingleQuotes)
            : out (sinkToUse)
            , quoted (insideSingleQuotes)
        {
        }

        void write (const juce::var& value)
        {
            if (value.isString())
            {
                writeString (value.toString());
            }
            else if (value.isArray())
            {
                out.append ('[');
                const auto& items = *value.getArray();

                for (int i = 0; i < items.size(); ++i)
                {
                    if (i > 0)
                        out.append (", ", 2);

                    write (items.getReference (i));
                }

                out.append (']');
            }
            else if (auto* object = value.getDynamicObject())
            {
                out.append ('{');
                const auto& properties = object->getProperties();

                for (int i = 0; i < properties.size(); ++i)
                {
                    if (i > 0)
                        out.append (", ", 2);

                    writeString (properties.getName (i).toString());
                    out.append (": ", 2);
                    write (properties.getValueAt (i));
                }

                out.append ('}');
            }
            else if (value.isUndefined())
            {
                out.append ("null", 4);
            }
            else if (value.isDouble())
            {
                writeRun (doubleText (static_cast<double> (value)));
            }
            else
            {
                // Integers, booleans, null: short, and JUCE's own forms of them are the reference.
                writeRun (juce::JSON::toString (value, true));
            }
        }

    private:
        /** JUCE's form of a number where it reads back as the same number. It
            writes at most 16 significant digits (fewer for some magnitudes),
            so a page that sent 0.1 + 0.2 would have been answered 0.3; those
            get all 17, which every double reads back from. */
        static juce::String doubleText (double number)
        {
            auto text = juce::JSON::toString (number, true);

            if (! std::isfinite (number) || juce::exactlyEqual (text.getDoubleValue(), number))
                return text;

            return juce::String (number, std::numeric_limits<double>::max_digits10 - 1, true);
        }

        void writeRun (const char* bytes, size_t size)
        {
            for (;;)
            {
                const auto next = quoted ? std::find_if (bytes, bytes + size, [] (char c)
                                                         { return c == '\\' || c == '\''; })
                                         : bytes + size;
                out.append (bytes, (size_t) (next - bytes));

                if (next == bytes + size)
                    return;

                out.append ('\\');
                out.append (*next);
                size -= (size_t) (next + 1 - bytes);
                bytes = next + 1;
            }
        }

        void writeRun (const juce::String& text) { writeRun (text.toRawUTF8(), std::strlen (text.toRawUTF8())); }

        void writeString (const juce::String& text)
        {
            // strlen: JUCE counts a string's bytes a character at a time.
            const auto* bytes = text.toRawUTF8();
            const auto size = std::strlen (bytes);
            const auto start = out.getSize();

            out.append ('"');
            const auto firstSpecial = out.appendUntilSpecialByte (bytes, size);

            // A string that is not well-formed is re-encoded by JUCE's writer; leave it to that.
            if (firstSpecial < size && ! isWellFormedUtf8WithoutNul (bytes, size))
            {
                out.truncate (start);
                writeRun (juce::JSON::toString (text, true));
                return;
            }

            size_t runStart = firstSpecial;

            for (size_t i = firstSpecial; i < size; ++i)
            {
                const auto c = static_cast<unsigned char> (bytes[i]);

                if (c >= 0x20 && c != '"' && c != '\\' && c != '\'')
                    continue;

                writeRun (bytes + runStart, i - runStart);
                runStart = i + 1;

                switch (c)
                {
                    case '\'':
                        writeRun ("'", 1);
                        break;
                    case '"':
                        writeRun ("\\\"", 2);
                        break;
                    case '\\':
                        writeRun ("\\\\", 2);
                        break;
                    case '\b':
                        writeRun ("\\b", 2);
                        break;
                    case '\f':
                        writeRun ("\\f", 2);
                        break;
                    case '\t':
                        writeRun ("\\t", 2);
                        break;
                    case '\r':
                        writeRun ("\\r", 2);
                        break;
                    case '\n':
                        writeRun ("\\n", 2);
                        break;
                    default:
                    {
                        static constexpr char hex[] = "0123456789abcdef";
                        const char escaped[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
                        writeRun (escaped, sizeof (escaped));
                        break;
                    }
                }
            }

            writeRun (bytes + runStart, size - runStart);
            out.append ('"');
        }

        StringSink& out;
        const bool quoted;
    };
} // namespace

juce::String toJsonText (const juce::var& value)
{
    return EventScriptWriter().writeText (value);
}

juce::String EventScriptWriter::write (const juce::Identifier& eventId, const juce::var& object)
{
    // The last answer's room is room enough for the next one in a chunked
    // read, so the chunk is not measured an extra time.
    StringSink out (buffer, std::max<size_t> (capacity, 256));
    out.append (juce::String ("window.__JUCE__.backend.emitByBackend(\""));
    out.append (eventId.toString());
    out.append ("\", '", 4);
    JsonWriter (out, true).write (object);
    out.append ("');", 3);
    capacity = out.getCapacity();
    return out.finish();
}

juce::String EventScriptWriter::writeText (const juce::var& object)
{
    StringSink out (buffer, std::max<size_t> (capacity, 256));
    JsonWriter (out, false).write (object);
    capacity = out.getCapacity();
    return out.finish();
}
} // namespace varnel
