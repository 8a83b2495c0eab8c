# Applies VARNEL_SANITIZE to every target of the project, JUCE's code included,
# so a sanitizer sees both sides of each call.
if(VARNEL_SANITIZE)
    # Line tables are all a sanitizer's report needs; full debug information
    # would make every JUCE object and link of the tree several times larger.
    set(_varnel_san_flags "-fsanitize=${VARNEL_SANITIZE}" -fno-omit-frame-pointer -g1)
    if(VARNEL_SANITIZE MATCHES "undefined")
        list(APPEND _varnel_san_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${_varnel_san_flags})
    add_link_options("-fsanitize=${VARNEL_SANITIZE}")
    add_compile_definitions(VARNEL_SANITIZED_BUILD=1)
endif()
