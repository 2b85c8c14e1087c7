# Installs the package files of the kind being installed: the pkg-config
# file (its prefix named from its own place, or, where the build left it
# open, the prefix installed to) and the CMake package file. Each is
# written whole on every install, never left as "up to date": the files of
# both kinds are made at the same moment, so an install of one kind over
# the other would otherwise keep the other's. Set by the caller: KQ_PC_IN,
# the pkg-config file the build made (its prefix left open); KQ_PC_LIBDIR,
# the library folder under the prefix; KQ_CONFIG_IN, the CMake package file
# the build made; KQ_CONFIG_DIR, its folder under the prefix.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(dir "$ENV{DESTDIR}${prefix}/${KQ_PC_LIBDIR}/pkgconfig")
message(STATUS "Installing: ${dir}/pictrel.pc")
file(READ "${KQ_PC_IN}" text)
string(REPLACE "@KQ_INSTALLED_PREFIX@" "${prefix}" text "${text}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/pictrel.pc" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/pictrel.pc")
set(dir "$ENV{DESTDIR}${prefix}/${KQ_CONFIG_DIR}")
message(STATUS "Installing: ${dir}/PictrelConfig.cmake")
file(READ "${KQ_CONFIG_IN}" text)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/PictrelConfig.cmake" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/PictrelConfig.cmake")
