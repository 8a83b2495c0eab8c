# Settings shared by every target that compiles JUCE modules.
add_library(varnel_juce_settings INTERFACE)
target_compile_definitions(varnel_juce_settings INTERFACE
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(varnel_juce_settings INTERFACE
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# What the plug-in's GUI code is compiled with, and so everything compiled
# against it (tests, benchmarks): the web view, and no audio decoding.
add_library(varnel_gui_settings INTERFACE)
target_compile_definitions(varnel_gui_settings INTERFACE
    JUCE_WEB_BROWSER=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Nothing here decodes audio; Debian's JUCE would otherwise need the codec libraries linked.
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_JACK=0)
target_link_libraries(varnel_gui_settings INTERFACE varnel_juce_settings)

# What the project's JUCE patches add to the web view, each found by the name it
# adds: an event's JSON text reaching the page as an argument instead of script
# source, website data kept in a folder, the end of the content process
# reported, and the web inspector on request. A JUCE tree without them still builds.
file(READ "${VARNEL_JUCE_DIR}/modules/juce_gui_extra/misc/juce_WebBrowserComponent.h" _varnel_web_browser_header)
foreach(_varnel_feature IN ITEMS
        "emitEventTextIfBrowserIsVisible=VARNEL_JUCE_EMITS_EVENT_TEXT"
        "withWebsiteDataFolder=VARNEL_JUCE_KEEPS_WEBSITE_DATA"
        "webContentProcessTerminated=VARNEL_JUCE_REPORTS_CONTENT_PROCESS_END"
        "withDeveloperToolsEnabled=VARNEL_JUCE_HAS_DEVELOPER_TOOLS")
    string(REPLACE "=" ";" _varnel_pair "${_varnel_feature}")
    list(GET _varnel_pair 0 _varnel_name)
    list(GET _varnel_pair 1 _varnel_definition)
    string(FIND "${_varnel_web_browser_header}" "${_varnel_name}" _varnel_found)
    if(NOT _varnel_found EQUAL -1)
        target_compile_definitions(varnel_gui_settings INTERFACE ${_varnel_definition}=1)
    endif()
endforeach()

# Embeds a text file into a C++ source at build time, as a juce::String getter
# in namespace varnel.
function(varnel_embed_text_file out_var input function_name)
    get_filename_component(_abs "${input}" ABSOLUTE)
    set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${function_name}.cpp")
    add_custom_command(
        OUTPUT "${_out}"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${_abs} -DOUTPUT=${_out} -DFUNCTION=${function_name}
                -P "${PROJECT_SOURCE_DIR}/cmake/VarnelEmbedText.cmake"
        DEPENDS "${_abs}" "${PROJECT_SOURCE_DIR}/cmake/VarnelEmbedText.cmake"
        COMMENT "Embedding ${input}"
        VERBATIM)
    set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

# Makes a static library that is compiled against juce_core's headers only. It
# brings no JUCE code of its own: the plug-in links it beside the modules it
# compiles, and an executable that needs juce_core alone links varnel_juce_core
# after it. DEPENDS names other such libraries whose headers it includes.
function(varnel_juce_core_library target)
    cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "DEPENDS")
    foreach(_dependency IN LISTS _arg_DEPENDS)
        target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${_dependency},INTERFACE_INCLUDE_DIRECTORIES>)
        target_link_libraries(${target} INTERFACE ${_dependency})
    endforeach()
    target_include_directories(${target}
        PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}"
        PRIVATE $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}
        PRIVATE $<TARGET_PROPERTY:juce::juce_core,INTERFACE_COMPILE_DEFINITIONS>
                $<TARGET_PROPERTY:varnel_juce_settings,INTERFACE_COMPILE_DEFINITIONS>
                JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    target_link_libraries(${target}
        PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags
        INTERFACE varnel_juce_settings)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# JUCE's modules are interface targets that hand their sources to every target
# linking them, so each executable that linked a module compiled it again. A
# JUCE library compiles a set of modules once per build tree with the given
# definitions; executables link it for the modules' headers, definitions and
# system libraries without their sources.
function(varnel_add_juce_library target)
    cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "MODULES;DEFINITIONS")
    add_library(${target}_modules STATIC)
    target_compile_definitions(${target}_modules PUBLIC ${_arg_DEFINITIONS})
    target_link_libraries(${target}_modules PRIVATE ${_arg_MODULES} varnel_juce_settings)

    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target}_modules,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target}_modules,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} INTERFACE ${target}_modules varnel_juce_settings)
    # Debian's JUCE links the image libraries into its own kinds of target only;
    # linked from the library, they come after it on the command line.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${target}_modules INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
endfunction()

# juce_core alone, for the executables that need no other module: the bridge and
# platform tests, the fuzzers and the bridge's benchmarks.
varnel_add_juce_library(varnel_juce_core MODULES juce::juce_core)
