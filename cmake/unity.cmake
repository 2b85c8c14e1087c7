# Unity builds (included from the top CMakeLists.txt).

# Unity builds of the library and the test programs: a target's sources
# compile a few at a time, each group as one translation unit, which spares
# most of the time spent on the standard and shared headers, GoogleTest and
# their templates (a library source compiles for ~2 s before its own code). A file's group
# is a hash of its path modulo a power of two chosen from the number of files
# (about KQ_UNITY_FILES a group): as a program grows, groups only split, so
# files that built together still do, and a clash can only come with a file
# that is new or changed.
# Files that open other namespaces at file scope ("using namespace x;") are
# grouped apart. Two files still clash when they define one name at file
# scope (helpers and fixtures in anonymous namespaces, static functions,
# macros). Rename the helper, or
# build the file on its own by listing it in KQ_UNITY_ALONE below (its path
# from the top of the source tree, e.g. tests/io/foo_test.cpp).
# -DKQ_UNITY=OFF builds every file on its own.
option(KQ_UNITY "Compile the library and test sources in unity groups" ON)
set(KQ_UNITY_FILES 6 CACHE STRING "About how many files a unity group of the library holds")
# Every test source loads the shared precompiled header (150 MB, some 3.5 s
# of CPU before its first line), so test groups are larger.
set(KQ_TEST_UNITY_FILES 12 CACHE STRING "About how many files a unity group of a test program holds")
set(KQ_UNITY_ALONE
)
# The number of groups for Count files (about KQ_UNITY_FILES a group, or the
# number given after Out), and the group of one file (a path under the
# source tree).
function(kq_unity_group_count count out)
  set(per ${KQ_UNITY_FILES})
  if(ARGN)
    set(per ${ARGN})
  endif()
  set(groups 1)
  math(EXPR cap "${per}")
  while(cap LESS count)
    math(EXPR groups "${groups} * 2")
    math(EXPR cap "${groups} * ${per}")
  endwhile()
  set(${out} ${groups} PARENT_SCOPE)
endfunction()
function(kq_unity_group_of path groups out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
  string(MD5 h "${rel}")
  string(SUBSTRING "${h}" 0 7 h)
  math(EXPR g "0x${h} % ${groups}")
  set(${out} ${g} PARENT_SCOPE)
endfunction()
# The names a source defines at file scope, from its lines that start at the
# first column: functions, variables, types and aliases (a qualified name,
# Class::Member, is not one).
function(kq_file_scope_names src out)
  file(STRINGS ${src} lines REGEX "^[A-Za-z_]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(namespace|extern|public|private|protected|default|case|return|using namespace)[^A-Za-z0-9_]")
      continue()
    endif()
    if(line MATCHES "^(template *<.*> *)?(struct|class|union|enum class|enum struct|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_3})
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[^(=;{]*[^A-Za-z0-9_:]([A-Za-z_][A-Za-z0-9_]*) *[(=[{;]")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
# kq_unity(target [SPREAD] [FILES n]): with SPREAD a file that defines a
# name at file scope which an earlier file of its group also defines goes to
# another group: two helpers of one name in one translation unit either
# clash or, worse, overload each other silently. FILES: about how many files
# a group holds (KQ_UNITY_FILES without it).
function(kq_unity target)
  if(NOT KQ_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "SPREAD" "FILES" "")
  set(spread ${arg_SPREAD})
  set(per ${KQ_UNITY_FILES})
  if(arg_FILES)
    set(per ${arg_FILES})
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_BINARY_DIR}/")
  list(LENGTH srcs count)
  kq_unity_group_count(${count} groups ${per})
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST KQ_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    kq_unity_group_of(${src} ${groups} g)
    # A "using namespace" at file scope reaches every file after it in the
    # group: files join only those that open the same namespaces.
    file(STRINGS ${src} usings REGEX "^using namespace [A-Za-z0-9_:]+;")
    list(SORT usings)
    string(REGEX REPLACE "using namespace |;|:" "" usings "${usings}")
    string(REPLACE ";" "_" usings "${usings}")
    if(usings)
      set(g ${g}_${usings})
    endif()
    if(spread)
      kq_file_scope_names(${src} names)
      set(base ${g})
      set(n 0)
      while(TRUE)
        set(clash OFF)
        foreach(name IN LISTS names)
          if(name IN_LIST names_${g})
            set(clash ON)
            break()
          endif()
        endforeach()
        if(NOT clash)
          break()
        endif()
        math(EXPR n "${n} + 1")
        set(g ${base}_s${n})
      endwhile()
      list(APPEND names_${g} ${names})
    endif()
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${target}_${g})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A unity source includes the test files, so GCC takes their fixtures in
    # anonymous namespaces for types of a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
