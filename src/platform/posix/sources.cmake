# The POSIX platform's files: for the core library, and for the unit tests.
set(QUARVEL_PLATFORM_SOURCES
  command_line.cc
  dir_search.cc
  file_name_parts.cc
  file_stream.cc
  mask_match.cc
  os_error.cc
  program_text.cc
  runtime.cc
  std_output.cc
  write_all.cc
)
set(QUARVEL_PLATFORM_TEST_SOURCES
  command_line_test.cc
  file_name_parts_test.cc
  file_stream_test.cc
  mask_match_test.cc
)
# dladdr, for the module of a failure's code address.
set(QUARVEL_PLATFORM_LIBS ${CMAKE_DL_LIBS})
