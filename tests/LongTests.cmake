# Tests that need more than the ordinary time-out (STOWLINE_TEST_TIMEOUT): they make
# accounts, start X servers or run a year of schedules. ctest reads this file after the
# tests are discovered; a name that is no longer a test is passed over.
set(_stowline_long_tests
  RunbellProgram.GroupsRunUnderTheirAccount
  UnattendedRunTest.AYearOfDailyRuns
  WatchDriverTest.FoldersMovedInAndAFloodOfNewFilesAreCopied
)
foreach(_test IN LISTS _stowline_long_tests)
  set_tests_properties(${_test} PROPERTIES TIMEOUT 900)
endforeach()
