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
