# Installs the pkg-config file with the prefix installed to. Set by the
# caller: KQ_PC_IN, the file the build made (its prefix left open);
# KQ_PC_LIBDIR, the library folder under the prefix.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(dir "$ENV{DESTDIR}${prefix}/${KQ_PC_LIBDIR}/pkgconfig")
message(STATUS "Installing: ${dir}/pictrel.pc")
file(READ "${KQ_PC_IN}" text)
string(REPLACE "@KQ_INSTALLED_PREFIX@" "${prefix}" text "${text}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/pictrel.pc" "${text}")
