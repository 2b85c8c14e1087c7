# Installs the library's thin archive (it names the objects where the build
# left them) as an archive that holds them. Set by the caller: KQ_AR, the
# archiver; KQ_THIN, the thin archive; KQ_LIBDIR, the folder under the prefix.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KQ_LIBDIR}")
get_filename_component(name "${KQ_THIN}" NAME)
get_filename_component(from "${KQ_THIN}" DIRECTORY)
message(STATUS "Installing: ${dir}/${name}")
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${dir}/${name}.tmp")
# The members' names, relative to the folder the archiver runs in.
execute_process(COMMAND "${KQ_AR}" t "${name}" WORKING_DIRECTORY "${from}"
  OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" members "${members}")
execute_process(COMMAND "${KQ_AR}" qcs "${dir}/${name}.tmp" ${members}
  WORKING_DIRECTORY "${from}" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${dir}/${name}.tmp" "${dir}/${name}")
