# Warnings are errors for our own code only; third-party headers come in as system includes.
set(OPOS_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
# The sanitizers' instrumentation makes GCC's flow analysis report uninitialised reads inside the
# standard library's variant and string code that cannot happen; the plain build keeps the check.
if(OPOS_SANITIZE)
  list(APPEND OPOS_WARNINGS -Wno-maybe-uninitialized)
endif()

# Include folders are per target. Sources include headers by their path from the repository root
# ("platform/sync/sync.h"), but a target finds only the headers of its own and of what it links:
# each target's headers are linked into a folder of the build tree of its own, which goes on the
# include path of the target and of those that link it. An include across the layers (a Service
# Object reaching into co/, the platform reaching up) therefore fails to build.
#
# opos_stage_headers(target PUBLIC|PRIVATE|INTERFACE header ...): headers relative to the calling
# folder.
function(opos_stage_headers target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Links left from an earlier configuration (a header since moved to another target) must not
  # stay visible.
  get_property(staged GLOBAL PROPERTY OPOS_STAGED_${target})
  if(NOT staged)
    file(REMOVE_RECURSE ${root})
    set_property(GLOBAL PROPERTY OPOS_STAGED_${target} TRUE)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header ${ARGN})
    get_filename_component(dir ${root}/${rel}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${rel}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The headers of the calling folder (not of its sub-folders), for targets that state none.
function(opos_folder_headers out)
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# opos_library(name [SHARED] SOURCES ... [HEADERS ...] [DEPS ...])
# HEADERS defaults to every header of the calling folder; a folder that holds several libraries
# names each one's. The platform services are SHARED: the application and every module it loads
# must see one copy of their state (the thread's message queue, the installed clock, the open
# registry).
function(opos_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  if(NOT ARG_HEADERS)
    opos_folder_headers(ARG_HEADERS)
  endif()
  if(ARG_HEADERS)
    opos_stage_headers(${name} PUBLIC ${ARG_HEADERS})
  endif()
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# opos_module(name SOURCES ... [HEADERS ...] [DEPS ...]): a loadable module (a Service Object
# deliverable, a test module). Its headers are its own: nothing links a module. The static
# libraries it links (the framework among them) stay inside it: two modules in one process each
# keep their own copy, with their own module lock, and never call into each other.
function(opos_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  if(ARG_HEADERS)
    opos_stage_headers(${name} PRIVATE ${ARG_HEADERS})
  endif()
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# opos_program(name SOURCES ... [HEADERS ...] [DEPS ...]): an executable that is not a test.
function(opos_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_HEADERS)
    opos_stage_headers(${name} PRIVATE ${ARG_HEADERS})
  endif()
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# opos_test(name SOURCES ... [DEPS ...] [THREADED] [TIMEOUT s]): one GoogleTest binary, its cases
# registered with CTest. THREADED marks tests that the ThreadSanitizer run covers. The binary's
# main can also play a child process of a multi-process test (see tests/support). The headers of
# the calling folder's tests/ are the test's own.
function(opos_test name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  file(GLOB test_headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  if(test_headers)
    opos_stage_headers(${name} PRIVATE ${test_headers})
  endif()
  # A test's own code is tables, fixtures and expectations: -O1 and line tables only build it in
  # about half the time of -O2 with full debug information, and the tests run as fast.
  target_compile_options(${name} PRIVATE ${OPOS_WARNINGS} -O1 -g1)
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
