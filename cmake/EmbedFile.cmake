# Turns one file into a C++ source that defines a function returning its bytes.
# Build step:  cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DFUNCTION=<qualified name> -P EmbedFile.cmake
# Configure:   orvix_embed_file(<target> <file> <qualified function name>)
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "::[^:]*$" "" namespace "${FUNCTION}")
  string(REGEX REPLACE "^.*::" "" name "${FUNCTION}")
  file(WRITE "${OUTPUT}"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <span>\n\n"
    "namespace ${namespace} {\n"
    "namespace { constexpr unsigned char bytes[] = {${bytes}}; }\n"
    "std::span<const unsigned char> ${name}() { return bytes; }\n"
    "}\n")
  return()
endif()

set(ORVIX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(orvix_embed_file target input function)
  string(REGEX REPLACE "^.*::" "" name "${function}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${function}
            -P ${ORVIX_EMBED_SCRIPT}
    DEPENDS ${input} ${ORVIX_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
