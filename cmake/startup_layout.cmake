# The start-up layout: the code and data that start-up and the first pictures
# use laid out together (included from the top CMakeLists.txt).

# A program's code pages are faulted in one by one as they first run, which
# costs some 30 us each on a virtual machine, and the code that runs at
# start-up and on the first pictures lies scattered over megabytes (some 65
# faults for a program that converts one small picture); so do the pages of
# the variables it sets, scattered among large tables. Each function and each
# object gets a section of its own, and lld lays out the functions
# the start-up order names first, in a few pages, and the small objects they
# use together (scripts/startup-order writes the list and checks it is not
# stale). Not in the checking builds, which no user starts.
# Each compiler names and inlines functions its own way (a GCC build defines
# only some four in five of a clang build's start-up names, and runs others
# at start-up that the clang list leaves scattered): the list made from a
# build of the compiler that builds this one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KQ_STARTUP_ORDER_FILE ${CMAKE_SOURCE_DIR}/cmake/startup-gcc.order)
else()
  set(KQ_STARTUP_ORDER_FILE ${CMAKE_SOURCE_DIR}/cmake/startup.order)
endif()
if(KQ_STARTUP_LAYOUT AND NOT KQ_SANITIZE AND NOT KQ_TSAN AND NOT KQ_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  if(KQ_LLD)
    set(KQ_STARTUP_ORDER ${KQ_STARTUP_ORDER_FILE})
    add_link_options(-Wl,--symbol-ordering-file=${KQ_STARTUP_ORDER} -Wl,--no-warn-symbol-ordering)
  endif()
endif()
