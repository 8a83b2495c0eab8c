# cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=name -DNAME=shown-name -P VarnelEmbedText.cmake
# Writes the bytes of INPUT as a char array, so no escaping rule of C++ can
# change the text.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${NAME}; do not edit.
#include <juce_core/juce_core.h>

namespace varnel
{
static const char ${FUNCTION}Bytes[] = {
    ${_bytes}'\\0' };

juce::String ${FUNCTION}()
{
    return juce::String::fromUTF8 (${FUNCTION}Bytes, ${_size});
}
} // namespace varnel
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
