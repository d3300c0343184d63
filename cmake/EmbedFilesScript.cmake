# Run by kova_embed_files: writes OUTPUT from FILES as byte arrays.
set(body "")
set(lookup "")
set(index 0)
foreach(path IN LISTS FILES)
    get_filename_component(name ${path} NAME)
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char kData${index}[] = {${bytes} 0};\n")
    string(APPEND lookup "    if (name == \"${name}\") return {kData${index}, ${size}};\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the files it names; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
${body}}  // namespace

std::string_view ${FUNCTION}(std::string_view name) {
${lookup}    return {};
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
