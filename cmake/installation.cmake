# Installation and the package files (included from the top CMakeLists.txt).

# Installation: the library, its public headers (the layout of src/ under
# include/pictrel, so that their includes resolve), the modules in a folder of
# their own, the program, a CMake package and a pkg-config file. Components:
# library, headers, modules, program; in the static kind "shared_kind" (left
# out of a full install) installs the shared library instead, with its own
# package files, after "cmake --build <build> --target pictrel_shared"; in
# the shared kind "static_kind" likewise installs the static archive, after
# "cmake --build <build> --target pictrel_internal".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# One folder per major version: modules of another major release installed
# in the same prefix (which that release's library refuses) leave these alone.
set(KQ_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pictrel-${PROJECT_VERSION_MAJOR})
# The shared library finds the modules from where it lies: a relative path,
# so that a moved prefix still works. Programs holding the static library
# carry the module folder in their run path instead; only in the build tree
# does the library look beside whatever holds it.
file(RELATIVE_PATH KQ_MODULE_FROM_LIB /prefix/${CMAKE_INSTALL_LIBDIR} /prefix/${KQ_MODULE_INSTALL_DIR})
file(RELATIVE_PATH KQ_MODULE_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${KQ_MODULE_INSTALL_DIR})
# Programs and tests built here find the modules beside them in the build
# folder: the folder is a source linked into each program that links the
# library from this build (never into the library, which is installed).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/build_tree_folder.cpp CONTENT
  "extern \"C\" __attribute__((visibility(\"hidden\"))) const char* KQModuleFolderOfBuildTree() {\n  return \"@CMAKE_BINARY_DIR@\";\n}\n"
  @ONLY)
# Not into a program that is installed (KQ_INSTALLED_PROGRAM): it finds the
# modules through its run path, which names the build folder until the
# program is installed.
add_library(pictrel_build_tree OBJECT ${CMAKE_BINARY_DIR}/generated/build_tree_folder.cpp)
set(kq_build_tree_objects
  "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KQ_INSTALLED_PROGRAM>>>:$<TARGET_OBJECTS:pictrel_build_tree>>")
if(KQ_LIB_KIND STREQUAL "STATIC")
  target_link_libraries(pictrel INTERFACE ${kq_build_tree_objects})
else()
  target_link_libraries(pictrel_internal INTERFACE ${kq_build_tree_objects})
endif()
# Only the shared library itself looks for the modules from its own place
# (platform/bound_library.cpp): the folder is a source of its target alone.
if(KQ_SHARED_TARGET)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/module_folder.cpp CONTENT
    "extern \"C\" __attribute__((visibility(\"hidden\"))) const char* KQModuleFolderFromLibrary() {\n  return \"@KQ_MODULE_FROM_LIB@\";\n}\n"
    @ONLY)
  target_sources(${KQ_SHARED_TARGET} PRIVATE ${CMAKE_BINARY_DIR}/generated/module_folder.cpp)
endif()
# The installed program holds the static library: its run path is the
# module folder relative to its own place (in the build, the build folder).
set_target_properties(tarnwick PROPERTIES INSTALL_RPATH "$ORIGIN/${KQ_MODULE_FROM_BIN}"
  BUILD_RPATH ${CMAKE_BINARY_DIR} KQ_INSTALLED_PROGRAM ON)
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(KQ_MODULES)
  install(TARGETS ${KQ_MODULES} LIBRARY DESTINATION ${KQ_MODULE_INSTALL_DIR} COMPONENT modules)
endif()

# The headers a program includes: the components, the bitmap, the
# parameters, the services' errors, the start-up, the metadata reader, the
# application and the forms that show the viewers. What they include is
# installed with them, and so is every type a declaration a program sees
# names (a public member's parameter or result, a public field): a program
# can use whatever the interface hands out. scripts/public_headers works the
# list out; everything else stays in the build.
# Each installed header marks its classes and functions for export
# (KQ_API, base/export.h); the install test finds any member the shared
# library leaves out.
set(KQ_PUBLIC_HEADERS
  io/pictrel_io.h io/params.h core/bitmap.h library/library_startup.h
  platform/bound_library.h platform/application.h platform/form.h
  codecs/hdphoto/wic_reader.h proc/pictrel_proc.h
  view/pictrel_view.h mview/pictrel_mview.h mview/pictrel_mio.h vector/pictrel_vect.h)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(what list depends)
  set(option "")
  if(what STREQUAL "depends")
    set(option --depends)
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/public_headers ${option}
      ${CMAKE_SOURCE_DIR}/src ${KQ_PUBLIC_HEADERS}
    OUTPUT_VARIABLE out RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/public_headers failed: ${error}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(KQ_HEADERS_${what} ${out})
endforeach()
set(KQ_INSTALLED_HEADERS ${KQ_HEADERS_list})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/public_headers ${KQ_HEADERS_depends})
foreach(h ${KQ_INSTALLED_HEADERS})
  get_filename_component(sub ${h} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${h}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pictrel/${sub} COMPONENT headers)
endforeach()
install(FILES ${KQ_GENERATED_INCLUDE}/base/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pictrel/base COMPONENT headers)
# Headers that moved keep their former path as a forwarding header, so that
# programs written before the move still build.
set(KQ_MOVED_HEADERS convert/pictrel_proc.h convert/proc_analysis_types.h
  convert/proc_dialog_params.h convert/proc_view_link.h)
foreach(h ${KQ_MOVED_HEADERS})
  get_filename_component(sub ${h} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/compat/${h}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pictrel/${sub} COMPONENT headers)
endforeach()
# The list, for the install test (every installed header compiles alone).
string(REPLACE ";" "\n" lines "${KQ_INSTALLED_HEADERS};base/version.h;${KQ_MOVED_HEADERS}")
kq_write_generated(${CMAKE_BINARY_DIR}/install/headers.txt "${lines}\n")

# Programs link with the sanitizers the library was built with.
set(KQ_CONFIG_LINK_OPTIONS "")
if(KQ_SANITIZE OR KQ_FUZZ)
  set(KQ_CONFIG_LINK_OPTIONS -fsanitize=address,undefined)
elseif(KQ_TSAN)
  set(KQ_CONFIG_LINK_OPTIONS -fsanitize=thread)
endif()
# A program linking the static kind holds the library's virtual tables, type
# information and tables of names, some 8,000 relative relocations: packed
# as a bitmap (DT_RELR) they are 1.4 KB the loader reads at each start instead
# of 190 KB. The program's linker packs them where it can: the pkg-config
# file passes the option when the compiler's default linker takes it without
# a warning (GNU ld 2.38 on, which also makes the program require a loader
# that applies them); the CMake package asks the user's own linker.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" KQ_USER_LINK_PACK_RELATIVE_RELOCS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)
set(KQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pictrel)
file(RELATIVE_PATH KQ_CONFIG_TO_PREFIX /prefix/${KQ_CMAKE_PACKAGE_DIR} /prefix)
string(REGEX REPLACE "/$" "" KQ_CONFIG_TO_PREFIX "${KQ_CONFIG_TO_PREFIX}")
# The CMake package and the pkg-config file of one kind, installed with
# Component.
function(kq_install_package kind component)
  set(KQ_LIB_KIND ${kind})
  set(out ${CMAKE_BINARY_DIR}/install/${kind})
  if(kind STREQUAL "STATIC")
    set(KQ_CONFIG_STATIC TRUE)
    # The archive by its own name: a prefix the shared kind was installed
    # into before keeps its libpictrel.so (programs linked to it still run),
    # which -lpictrel would take over the archive.
    set(KQ_PC_LINK "\${libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}pictrel${CMAKE_STATIC_LIBRARY_SUFFIX}")
    # Its programs link the libraries it calls.
    set(KQ_PC_REQUIRES "Requires: zlib libpng")
    # A static library's programs find the modules through their run path.
    # A shared object of a user's (a plug-in) holding it exports none of
    # its symbols: two of them in one process would otherwise bind each
    # other's copies of the library.
    set(KQ_PC_LIBS "-Wl,-rpath,\${moduledir} -Wl,--exclude-libs,libpictrel.a")
    set(KQ_PC_RUNPATH "\${moduledir}")
    if(KQ_USER_LINK_PACK_RELATIVE_RELOCS)
      string(APPEND KQ_PC_LIBS " -Wl,-z,pack-relative-relocs")
    endif()
  else()
    set(KQ_CONFIG_STATIC FALSE)
    set(KQ_PC_LINK "-L\${libdir} -lpictrel")
    # The shared library brings its own: a program needs nothing else.
    set(KQ_PC_REQUIRES "")
    set(KQ_PC_LIBS "")
    set(KQ_PC_RUNPATH "\${libdir}")
  endif()
  string(APPEND KQ_PC_LIBS " ${KQ_CONFIG_LINK_OPTIONS} -pthread")
  foreach(lib ${CMAKE_DL_LIBS})
    string(APPEND KQ_PC_LIBS " -l${lib}")
  endforeach()
  set(KQ_CONFIG_FILE ${CMAKE_${kind}_LIBRARY_PREFIX}pictrel${CMAKE_${kind}_LIBRARY_SUFFIX})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/PictrelConfig.cmake.in ${out}/PictrelConfig.cmake @ONLY)
  write_basic_package_version_file(${out}/PictrelConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  # The prefix relative to the pkg-config file's own place, so that a moved
  # prefix (or one unpacked elsewhere) still builds, as the CMake package
  # does; a library folder given as an absolute path gets the folder
  # installed to.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KQ_INSTALLED_PREFIX "@KQ_INSTALLED_PREFIX@")
  else()
    file(RELATIVE_PATH to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(KQ_INSTALLED_PREFIX "\${pcfiledir}/${to_prefix}")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pictrel.pc.in ${out}/pictrel.pc @ONLY)
  set(exclude "")
  if(component MATCHES "^(shared|static)_kind$")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${out}/PictrelConfigVersion.cmake
    DESTINATION ${KQ_CMAKE_PACKAGE_DIR} COMPONENT ${component} ${exclude})
  # The package files are written when installing, so that the kind
  # installed last into a prefix is the kind both files describe.
  install(CODE "set(KQ_PC_IN \"${out}/pictrel.pc\")
    set(KQ_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(KQ_CONFIG_IN \"${out}/PictrelConfig.cmake\")
    set(KQ_CONFIG_DIR \"${KQ_CMAKE_PACKAGE_DIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")"
    COMPONENT ${component} ${exclude})
endfunction()
if(KQ_LIB_KIND STREQUAL "STATIC")
  # The build's archive is thin (it names the objects where they lie): the
  # installed one holds them.
  install(CODE "set(KQ_AR \"${CMAKE_AR}\")
    set(KQ_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(KQ_ORDER \"${KQ_STARTUP_ORDER}\")
    set(KQ_THIN \"$<TARGET_FILE:pictrel>\")
    set(KQ_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_archive.cmake\")" COMPONENT library)
  kq_install_package(STATIC library)
  if(TARGET pictrel_shared)
    install(TARGETS pictrel_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT shared_kind EXCLUDE_FROM_ALL)
    kq_install_package(SHARED shared_kind)
  endif()
else()
  install(TARGETS pictrel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
  kq_install_package(SHARED library)
  # The static kind from the same objects, under the installed name: the
  # build's own archive of every symbol, which a static build installs too.
  install(CODE "set(KQ_AR \"${CMAKE_AR}\")
    set(KQ_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(KQ_ORDER \"${KQ_STARTUP_ORDER}\")
    set(KQ_THIN \"$<TARGET_FILE:pictrel_internal>\")
    set(KQ_NAME \"${CMAKE_STATIC_LIBRARY_PREFIX}pictrel${CMAKE_STATIC_LIBRARY_SUFFIX}\")
    set(KQ_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_archive.cmake\")"
    COMPONENT static_kind EXCLUDE_FROM_ALL)
  kq_install_package(STATIC static_kind)
endif()
