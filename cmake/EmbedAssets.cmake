# cmake -DINPUT_DIR=... -DOUTPUT=... -DFILES="a|b" -DBROTLI=... -P EmbedAssets.cmake
# Writes a C++ source holding each file Brotli-compressed, with its served
# size and media type, for the desktop's own scheme.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  set(src "${INPUT_DIR}/${name}")
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "embedded asset missing: ${src}")
  endif()
  set(compressed "${OUTPUT}.${index}.br")
  execute_process(COMMAND "${BROTLI}" -f -q 11 -o "${compressed}" "${src}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  file(SIZE "${src}" original)
  file(READ "${compressed}" hex HEX)
  file(REMOVE "${compressed}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR compressed_size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  get_filename_component(ext "${name}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".webmanifest")
    set(type "application/manifest+json")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND body "const unsigned char kAsset${index}[] = {\n${bytes}\n};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", kAsset${index}, ${compressed_size}, ${original}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from the page's built files. Do not edit.
#include \"desktop/shell/assets.h\"

namespace tovrin::desktop {
namespace {
${body}
const EmbeddedAsset kAssets[] = {
${table}};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }

}  // namespace tovrin::desktop
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
