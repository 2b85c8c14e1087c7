# Installs the library's thin archive (it names the objects where the build
# left them) as an archive that holds them. Set by the caller: KQ_AR, the
# archiver; KQ_THIN, the thin archive; KQ_LIBDIR, the folder under the prefix;
# KQ_OBJCOPY and KQ_ORDER (cmake/startup.order, empty when the build does not
# lay out its code by it); KQ_NAME, the installed name when it is not the thin
# archive's own.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KQ_LIBDIR}")
get_filename_component(thin "${KQ_THIN}" NAME)
get_filename_component(from "${KQ_THIN}" DIRECTORY)
set(name "${thin}")
if(KQ_NAME)
  set(name "${KQ_NAME}")
endif()
message(STATUS "Installing: ${dir}/${name}")
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${dir}/${name}.tmp")
# The members' names, relative to the folder the archiver runs in.
execute_process(COMMAND "${KQ_AR}" t "${thin}" WORKING_DIRECTORY "${from}"
  OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" members "${members}")
# A user's program links the archive with its own linker, which knows
# nothing of the start-up order the shared library is linked with: the code
# a program runs at start-up and on its first pictures then lies over
# megabytes of the program, some 40 more page faults at each start. The
# members' copies name each function of the order's section
# ".text.sorted.<its place>", which the GNU linker's default layout puts
# first, in the order of those names (other linkers take them as any code).
if(KQ_ORDER AND KQ_OBJCOPY AND EXISTS "${KQ_ORDER}")
  file(STRINGS "${KQ_ORDER}" order)
  set(renames)
  set(place 0)
  set(named)
  foreach(symbol IN LISTS order)
    # The variables the order names (registration slots, guards, small
    # state) lie each in a section of its own, among the library's other
    # variables over some 400 KB, so a start writes a fresh zeroed page for
    # nearly each. In sections of the standard name ".data1", which linkers
    # gather into one place after the data, they share a page or two (made
    # data, not zeroed space, so that every linker takes them alike and
    # silently).
    list(APPEND renames --rename-section ".bss.${symbol}=.data1,alloc,load,contents,data"
      --rename-section ".data.${symbol}=.data1")
    # A constructor or destructor is listed by its complete-object name (C1,
    # D1), which the compiler mostly makes an alias in the section of the
    # base-object one (C2, D2): that section goes there too.
    string(REGEX REPLACE "C1([EI])" "C2\\1" base "${symbol}")
    string(REGEX REPLACE "D1E" "D2E" base "${base}")
    foreach(section IN ITEMS "${symbol}" "${base}")
      list(FIND named "${section}" known)
      if(NOT known EQUAL -1)
        continue()
      endif()
      list(APPEND named "${section}")
      string(LENGTH "${place}" digits)
      math(EXPR pad "5 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND renames --rename-section ".text.${section}=.text.sorted.${zeros}${place}")
      math(EXPR place "${place} + 1")
    endforeach()
  endforeach()
  set(copies "${dir}/${name}.objects")
  file(REMOVE_RECURSE "${copies}")
  foreach(member IN LISTS members)
    get_filename_component(folder "${copies}/${member}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    execute_process(COMMAND "${KQ_OBJCOPY}" ${renames} "${from}/${member}" "${copies}/${member}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(from "${copies}")
endif()
execute_process(COMMAND "${KQ_AR}" qcs "${dir}/${name}.tmp" ${members}
  WORKING_DIRECTORY "${from}" COMMAND_ERROR_IS_FATAL ANY)
if(copies)
  file(REMOVE_RECURSE "${copies}")
endif()
file(RENAME "${dir}/${name}.tmp" "${dir}/${name}")
