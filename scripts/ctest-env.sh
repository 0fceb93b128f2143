# Sourced by test.sh and stress.sh: the sanitizers' run-time options, and which tests a build runs
# (ThreadSanitizer covers the tests marked as threaded). Sets the array ctest_labels from "$@".
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
ctest_labels=()
[[ " $* " == *"--sanitize=thread"* ]] && ctest_labels=(-L threaded)
true
