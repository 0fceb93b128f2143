# Warnings are errors for our own code only; third-party headers come in as system includes.
set(OPOS_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
# The sanitizers' instrumentation makes GCC's flow analysis report uninitialised reads inside the
# standard library's variant and string code that cannot happen; the plain build keeps the check.
if(OPOS_SANITIZE)
  list(APPEND OPOS_WARNINGS -Wno-maybe-uninitialized)
endif()

# opos_library(name [SHARED] SOURCES ... [DEPS ...])
# The platform services are SHARED: the application and every module it loads must see one copy
# of their state (the thread's message queue, the installed clock, the open registry).
function(opos_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# opos_test(name SOURCES ... [DEPS ...] [THREADED] [TIMEOUT s]): one GoogleTest binary, its cases
# registered with CTest. THREADED marks tests that the ThreadSanitizer run covers. The binary's
# main can also play a child process of a multi-process test (see tests/support).
function(opos_test name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} opos_test_main GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${labels})
endfunction()

include(GoogleTest)
