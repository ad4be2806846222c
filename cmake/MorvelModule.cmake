# One static library per source folder: every .cpp beside its header is part of
# the library, every *_test.cpp goes into the folder's test executable. Globbing
# keeps the build files out of the way when modules are added.

# Every warning is an error in every configuration. A compiler's false
# positive is avoided in the code where it fires, with a comment naming the
# compiler, never by letting the warning pass here.
function(morvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Test programs are compiled for a quick build more than a quick run: the code
# they test keeps its configuration's optimisation, while their own bodies
# (assertion macros over many templates) compile in about half the time at -Og
# as at -O2.
function(morvel_test_program target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
                           "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>")
  endif()
endfunction()

# morvel_module(NAME <target> DIR <folder> [EXCLUDE <regex>...] [INCLUDE_ROOT <dir>]
#               [LINKS <libs>...] [TEST_LINKS <libs>...])
function(morvel_module)
  cmake_parse_arguments(M "" "NAME;DIR;INCLUDE_ROOT" "EXCLUDE;LINKS;TEST_LINKS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${M_DIR}/*.cpp" "${M_DIR}/*.S")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel "${M_DIR}" "${src}")
    set(skip FALSE)
    foreach(pattern IN LISTS M_EXCLUDE)
      if(rel MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    if(rel MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${M_NAME} STATIC ${lib_sources})
    target_include_directories(${M_NAME} PUBLIC "${M_INCLUDE_ROOT}")
    target_link_libraries(${M_NAME} PUBLIC ${M_LINKS})
    morvel_warnings(${M_NAME})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE "${M_INCLUDE_ROOT}")
    target_link_libraries(${M_NAME} INTERFACE ${M_LINKS})
  endif()

  if(MORVEL_BUILD_TESTS AND test_sources)
    add_executable(${M_NAME}_tests ${test_sources})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_LINKS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${M_NAME}_tests PRIVATE MORVEL_BUILD_DIR="${CMAKE_BINARY_DIR}")
    morvel_warnings(${M_NAME}_tests)
    morvel_test_program(${M_NAME}_tests)
    # The limits only end a hung run: no test's outcome depends on them, and
    # a loaded machine (or the sanitizer build) takes several times as long.
    gtest_discover_tests(${M_NAME}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()
