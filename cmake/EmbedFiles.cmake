# kova_embed_files(<output.cpp> NAMESPACE <ns> FUNCTION <name> FILES <file>...)
#
# Generates a source file with a function `std::string_view <ns>::<name>(std::string_view)`
# that returns the bytes of each listed file by its file name (empty when unknown).
# The files are read at build time, so editing one rebuilds the program.
function(kova_embed_files output)
    cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION" "FILES" ${ARGN})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
                "-DFILES=${ARG_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
        DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
        COMMENT "Embedding ${ARG_FUNCTION} files"
        VERBATIM)
endfunction()
