# Data built into the library: generated sources, word tables, resources and
# the built-in CMYK profile (included from the top CMakeLists.txt).

# A file's bytes as the body of a C array ("0x..," 32 to a line) and their count.
function(kq_c_bytes path bytes_var size_var)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" size)
  math(EXPR size "${size} / 2")
  string(REGEX REPLACE "(................................................................)"
    "\\1\n" bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

# Writes a generated file from the texts after its path, put together, only
# when they changed, so that what includes or compiles it is not rebuilt at
# every configure. Each text is taken from its ARGVn: ARGN would split the
# semicolons of C++ at list boundaries.
function(kq_write_generated path)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  file(WRITE ${path}.tmp "${text}")
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()

# Word table data: each src/dialogs/words/<language>.txt (UTF-8, "index<TAB>text"
# lines) is embedded into the library as a byte array in
# generated/word_data_<language>.cpp; generated/word_data_registry.cpp maps the
# languages to their arrays (a language without a file answers an empty text).
# The texts are re-read whenever a file changes or a file is added or removed.
set(KQ_WORD_LANGUAGES Italian German Spanish French Portuguese Greek Russian Dutch
  Swedish Polish Japanese Czech Finnish Farsi Chinese ChineseTraditional
  ChineseTraditionalBig5 Danish Turkish Korean Hungarian Arabic Serbian Norwegian)
function(kq_embed_word_data target)
  set(dir ${CMAKE_SOURCE_DIR}/src/dialogs/words)
  set(out ${CMAKE_BINARY_DIR}/generated)
  file(GLOB present CONFIGURE_DEPENDS ${dir}/*.txt)  # re-configures when files come or go
  set(decls "")
  set(cases "")
  set(sources ${out}/word_data_registry.cpp)
  foreach(lang ${KQ_WORD_LANGUAGES})
    string(TOLOWER ${lang} name)
    if(NOT EXISTS ${dir}/${name}.txt)
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${name}.txt)
    kq_c_bytes(${dir}/${name}.txt bytes size)
    kq_write_generated(${out}/word_data_${name}.cpp
      "// Generated from src/dialogs/words/${name}.txt; do not edit.\n"
      "#include <cstddef>\nnamespace kq_word_data {\n"
      "extern const unsigned char k${lang}[] = {\n${bytes}0x00};\n"
      "extern const std::size_t k${lang}Size = ${size};\n}\n")
    list(APPEND sources ${out}/word_data_${name}.cpp)
    string(APPEND decls "extern const unsigned char k${lang}[];\nextern const std::size_t k${lang}Size;\n")
    string(APPEND cases "    case ms${lang}:\n      return {reinterpret_cast<const char*>(k${lang}), k${lang}Size};\n")
  endforeach()
  kq_write_generated(${out}/word_data_registry.cpp
    "// Generated from the files of src/dialogs/words; do not edit.\n"
    "#include \"dialogs/word_tables.h\"\n#include <cstddef>\n"
    "namespace kq_word_data {\n${decls}}\n"
    "std::string_view KQWordData(TMsgLanguage Language) {\n"
    "  using namespace kq_word_data;\n  switch (Language) {\n${cases}"
    "    default:\n      return {};\n  }\n}\n")
  target_sources(${target} PRIVATE ${sources})
endfunction()
kq_embed_word_data(pictrel_objects)

# Pictures the library carries as program resources: each
# src/mview/resources/<name>_<id>.png (made by the scripts there) becomes
# RCDATA <id>, listed by generated/mview_resources.cpp.
function(kq_embed_mview_resources target)
  set(dir ${CMAKE_SOURCE_DIR}/src/mview/resources)
  set(out ${CMAKE_BINARY_DIR}/generated)
  file(GLOB pngs CONFIGURE_DEPENDS ${dir}/*.png)
  list(SORT pngs)
  set(arrays "")
  set(rows "")
  foreach(png ${pngs})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
    get_filename_component(name ${png} NAME_WE)
    string(REGEX MATCH "[0-9]+$" id ${name})
    kq_c_bytes(${png} bytes size)
    string(APPEND arrays "const unsigned char k${id}[] = {\n${bytes}};\n")
    string(APPEND rows "    {${id}, k${id}, sizeof(k${id})},\n")
  endforeach()
  kq_write_generated(${out}/mview_resources.cpp
    "// Generated from the files of src/mview/resources; do not edit.\n"
    "#include \"mview/mview_resources.h\"\n#include <iterator>\n"
    "namespace {\n${arrays}}\n"
    "const TKQMViewResource* KQMViewResources(int& Count) {\n"
    "  static const TKQMViewResource rows[] = {\n${rows}  };\n"
    "  Count = static_cast<int>(std::size(rows));\n  return rows;\n}\n")
  target_sources(${target} PRIVATE ${out}/mview_resources.cpp)
endfunction()
kq_embed_mview_resources(pictrel_objects)

# The built-in CMYK profile (src/platform/profiles/coated_press_cmyk.icc, made
# by scripts/make_cmyk_profile) as a byte array in generated/cmyk_press_profile.cpp.
function(kq_embed_cmyk_profile target)
  set(icc ${CMAKE_SOURCE_DIR}/src/platform/profiles/coated_press_cmyk.icc)
  set(out ${CMAKE_BINARY_DIR}/generated)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icc})
  kq_c_bytes(${icc} bytes size)
  kq_write_generated(${out}/cmyk_press_profile.cpp
    "// Generated from src/platform/profiles/coated_press_cmyk.icc; do not edit.\n"
    "#include <cstddef>\nnamespace kq_cmyk_profile {\n"
    "extern const unsigned char kBytes[] = {\n${bytes}};\n"
    "extern const std::size_t kSize = ${size};\n}\n")
  target_sources(${target} PRIVATE ${out}/cmyk_press_profile.cpp)
endfunction()
kq_embed_cmyk_profile(pictrel_objects)
# The same profile sampled into the grids that the built-in CMYK conversions
# interpolate (src/core/cmyk_press.cpp), made by a small program over the
# colour engine when the library is built: building the engine's transforms
# at run time cost each process some 200 ms on its first CMYK conversion.
add_executable(kq_cmyk_press_tables ${CMAKE_SOURCE_DIR}/tools/cmyk_press_tables.cpp)
target_link_libraries(kq_cmyk_press_tables PRIVATE PkgConfig::LCMS2)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/cmyk_press_tables.cpp
  COMMAND kq_cmyk_press_tables ${CMAKE_SOURCE_DIR}/src/platform/profiles/coated_press_cmyk.icc
          ${CMAKE_BINARY_DIR}/generated/cmyk_press_tables.cpp
  DEPENDS kq_cmyk_press_tables ${CMAKE_SOURCE_DIR}/src/platform/profiles/coated_press_cmyk.icc
  COMMENT "Sampling the built-in CMYK profile"
  VERBATIM)
target_sources(pictrel_objects PRIVATE ${CMAKE_BINARY_DIR}/generated/cmyk_press_tables.cpp)
