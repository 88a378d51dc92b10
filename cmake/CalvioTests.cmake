# calvio_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [NETNS] [TIMEOUT <s>]
#                 [WHOLE_STACKS])
#
# Adds one QtTest executable as one CTest test. Every test runs through
# tests/support/run-test, which gives it a fresh private HOME and XDG_* folders
# (so settings never touch the user's files) and the offscreen platform. Tests
# that open multicast sockets pass NETNS and run inside a private network
# namespace with only the loopback interface, when the platform allows it.
# WHOLE_STACKS: under CALVIO_SANITIZE, allocations are unwound whole (slower),
# for suites whose leak reports pass through Qt's libraries, which have no
# frame pointers: the fast unwinder stops inside them, and a suppression
# cannot tell Qt's leaks from ours (see tests/support/lsan.supp).
set(CALVIO_TEST_SUPPORT_DIR ${CMAKE_SOURCE_DIR}/tests/support)

# Under CALVIO_SANITIZE, what every test (and the programs it starts, which
# inherit it) runs with: reports stop the program, stack use after return is
# caught, leaks are reported but for the ones tests/support/lsan.supp explains.
# tests/support/run-test adds where the reports go and fails the test on any.
# With GCC the undefined-behaviour runtime is a library of its own that writes
# to stderr whatever log_path says, which a child's test may never read: it
# aborts instead, and the address runtime, catching the abort, writes the
# report with the stack into the report file.
set(CALVIO_SANITIZER_ENVIRONMENT "")
if(CALVIO_SANITIZE)
    set(CALVIO_SANITIZER_ENVIRONMENT
        "ASAN_OPTIONS=detect_stack_use_after_return=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:handle_abort=1"
        "LSAN_OPTIONS=suppressions=${CALVIO_TEST_SUPPORT_DIR}/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1")
endif()

function(calvio_add_test name)
    cmake_parse_arguments(ARG "NETNS;WHOLE_STACKS" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    calvio_target_warnings(${name})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    set(cmd ${CALVIO_TEST_SUPPORT_DIR}/run-test)
    if(ARG_NETNS)
        list(APPEND cmd ${CALVIO_TEST_SUPPORT_DIR}/netns-run)
    endif()
    add_test(NAME ${name} COMMAND ${cmd} $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(sanitizers "${CALVIO_SANITIZER_ENVIRONMENT}")
    if(ARG_WHOLE_STACKS AND CALVIO_SANITIZE)
        string(REPLACE "ASAN_OPTIONS=" "ASAN_OPTIONS=fast_unwind_on_malloc=0:" sanitizers "${sanitizers}")
        # Unwinding every allocation whole makes the suite about three times
        # slower; under a loaded machine the usual time-out is too short.
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2")
    endif()
    set(environment "CALVIO_BUILD_DIR=${CMAKE_BINARY_DIR};CALVIO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        ${sanitizers})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABEL}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${environment}")
endfunction()
