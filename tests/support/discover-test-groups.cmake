# Run after a test program is linked: lists its test cases and writes one CTest entry per group of
# at most GROUP_SIZE cases of one test suite, each group run by one process of the program.
# Starting a test program costs more than most of its cases (loading Qt and DCMTK, page faults),
# so a process per case spent most of the run starting processes.
#
# Arguments: TEST_EXECUTABLE, TEST_PROGRAM (the name of entries' prefix and of the list variable),
# GROUP_SIZE, CTEST_FILE (the file written), TEST_TIMEOUT (seconds the listing may take).

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE listed
                TIMEOUT ${TEST_TIMEOUT})
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${listed}):\n${listing}")
endif()

# Suite lines end with "." (a comment on type parameters may follow); case lines are indented and
# may carry a comment on their parameter.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(cases_${key} "")
  elseif(line MATCHES "^  ([^ ]+)")
    list(APPEND cases_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "set(${TEST_PROGRAM}_GROUPS \"\")\n")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH cases_${key} count)
  set(first 0)
  set(part 1)
  while(first LESS count)
    set(filter "")
    math(EXPR last "${first} + ${GROUP_SIZE} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    foreach(index RANGE ${first} ${last})
      list(GET cases_${key} ${index} case)
      string(APPEND filter ":${suite}.${case}")
    endforeach()
    string(SUBSTRING "${filter}" 1 -1 filter)
    if(GROUP_SIZE EQUAL 1)
      set(name "${suite}.${case}")
    elseif(count GREATER GROUP_SIZE)
      set(name "${suite}#${part}")
    else()
      set(name "${suite}")
    endif()
    string(APPEND script "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${filter}]=])\n"
                         "list(APPEND ${TEST_PROGRAM}_GROUPS [=[${name}]=])\n")
    math(EXPR first "${last} + 1")
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
