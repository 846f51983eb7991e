# The POSIX platform's files: for the core library, and for the unit tests.
set(QUARVEL_PLATFORM_SOURCES
  command_line.cc
  descriptor_budget.cc
  dir_search.cc
  dos_attributes.cc
  file_name_parts.cc
  file_stream.cc
  folder_hold.cc
  folder_reader.cc
  mask_match.cc
  open_listed.cc
  os_error.cc
  proc_link.cc
  program_text.cc
  read_at.cc
  runtime.cc
  spare_descriptor.cc
  stack_room.cc
  std_output.cc
  text_cut.cc
  write_all.cc
)
set(QUARVEL_PLATFORM_TEST_SOURCES
  command_line_test.cc
  dos_attributes_test.cc
  file_name_parts_test.cc
  file_stream_test.cc
  folder_reader_test.cc
  mask_match_test.cc
  open_listed_test.cc
  text_cut_test.cc
)
# Linux's extras, each checked below: getdents64, openat2 and liburing's
# io_uring. Without them the program is built as another POSIX system would
# build it, which is how the tests hold the portable halves to the same bytes.
option(QUARVEL_LINUX_EXTRAS
       "Use getdents64, openat2 and liburing where the system has them" ON)
if(NOT QUARVEL_LINUX_EXTRAS)
  # What an earlier configuration with them found is not taken.
  unset(QUARVEL_HAVE_GETDENTS64 CACHE)
  unset(QUARVEL_HAVE_OPENAT2 CACHE)
  unset(QUARVEL_LIBURING_INCLUDE CACHE)
  unset(QUARVEL_LIBURING CACHE)
endif()
# getdents64 reads many folder entries a call and asks nothing else; where
# the C library lacks it, folders are read with readdir.
include(CheckCXXSymbolExists)
if(QUARVEL_LINUX_EXTRAS)
  check_cxx_symbol_exists(getdents64 dirent.h QUARVEL_HAVE_GETDENTS64)
endif()
if(QUARVEL_HAVE_GETDENTS64)
  set_property(SOURCE ${QUARVEL_PLATFORM_DIR}/folder_reader.cc APPEND PROPERTY COMPILE_DEFINITIONS
               HAVE_GETDENTS64=1)
endif()
# Folders are listed ahead of the walk on threads, from getdents64's
# records; without it, or without threads, the walk lists them itself.
find_package(Threads)
if(QUARVEL_HAVE_GETDENTS64 AND CMAKE_USE_PTHREADS_INIT)
  list(APPEND QUARVEL_PLATFORM_SOURCES file_storage.cc helper_threads.cc listing_ahead.cc mount_points.cc)
  list(APPEND QUARVEL_PLATFORM_TEST_SOURCES listing_ahead_test.cc)
  list(APPEND QUARVEL_PLATFORM_LIBS Threads::Threads)
else()
  list(APPEND QUARVEL_PLATFORM_SOURCES listing_ahead_unavailable.cc)
endif()
# Windows attributes of folders are asked through xattrs, the type of a
# folder's file system and the FAT drivers' ioctl; a system without them
# has every folder unmarked.
check_cxx_symbol_exists(lgetxattr sys/xattr.h QUARVEL_HAVE_XATTR)
check_cxx_symbol_exists(fstatfs sys/vfs.h QUARVEL_HAVE_FSTATFS)
check_cxx_symbol_exists(FAT_IOCTL_GET_ATTRIBUTES linux/msdos_fs.h QUARVEL_HAVE_FAT_IOCTL)
if(QUARVEL_HAVE_XATTR AND QUARVEL_HAVE_FSTATFS AND QUARVEL_HAVE_FAT_IOCTL)
  list(APPEND QUARVEL_PLATFORM_SOURCES folder_marks.cc)
  list(APPEND QUARVEL_PLATFORM_TEST_SOURCES folder_marks_test.cc)
else()
  message(STATUS "no xattrs or FAT ioctl: folders' Windows attributes are not asked")
  list(APPEND QUARVEL_PLATFORM_SOURCES folder_marks_unavailable.cc)
endif()
# Where the stack of the main thread may reach, which glibc and musl tell;
# elsewhere the stack grows unwatched.
check_cxx_symbol_exists(pthread_getattr_np pthread.h
                        QUARVEL_HAVE_PTHREAD_GETATTR_NP)
if(QUARVEL_HAVE_PTHREAD_GETATTR_NP)
  set_property(SOURCE ${QUARVEL_PLATFORM_DIR}/stack_room.cc APPEND PROPERTY COMPILE_DEFINITIONS
               HAVE_PTHREAD_GETATTR_NP=1)
endif()
# openat2, whose RESOLVE_NO_XDEV keeps the open of a listed plain file on its
# folder's file system, so that something mounted over it is seen for what it
# is; where it is missing, a plain file is opened with openat.
if(QUARVEL_LINUX_EXTRAS)
  check_cxx_symbol_exists(SYS_openat2 sys/syscall.h QUARVEL_HAVE_OPENAT2)
endif()
if(QUARVEL_HAVE_OPENAT2)
  set_property(SOURCE ${QUARVEL_PLATFORM_DIR}/open_listed.cc APPEND PROPERTY COMPILE_DEFINITIONS
               HAVE_OPENAT2=1)
  list(APPEND QUARVEL_PLATFORM_TEST_SOURCES open_listed_mount_test.cc)
endif()
# dladdr, for the module of a failure's code address.
list(APPEND QUARVEL_PLATFORM_LIBS ${CMAKE_DL_LIBS})

# The file batch is an io_uring through liburing, linked statically so that
# the program needs nothing beside the C and C++ libraries, and where the
# system refuses the program a ring, or liburing is missing, a pool of
# threads that make each request by a call of its own. A system without
# threads probes one file at a time, and so does one without getdents64:
# its readdir stream takes a folder's own descriptor over while it reads,
# and gives it back under the same number only after closing it, which no
# thread may open a file through meanwhile.
find_package(Threads)
if(CMAKE_USE_PTHREADS_INIT AND QUARVEL_HAVE_GETDENTS64)
  set(QUARVEL_DIRECT_BATCH ON)
  list(APPEND QUARVEL_PLATFORM_SOURCES direct_batch.cc file_batch.cc file_storage.cc helper_threads.cc kept_files.cc lone_steps.cc output_writer.cc)
  list(APPEND QUARVEL_PLATFORM_TEST_SOURCES file_batch_test.cc output_writer_test.cc)
  list(APPEND QUARVEL_PLATFORM_LIBS Threads::Threads)
  if(QUARVEL_LINUX_EXTRAS)
    find_path(QUARVEL_LIBURING_INCLUDE liburing.h)
    find_library(QUARVEL_LIBURING NAMES liburing.a uring)
  endif()
  if(QUARVEL_LIBURING_INCLUDE AND QUARVEL_LIBURING)
    set(QUARVEL_RING_BATCH ON)
    list(APPEND QUARVEL_PLATFORM_SOURCES helper_threads.cc ring_batch.cc ring_crew.cc)
    list(APPEND QUARVEL_PLATFORM_TEST_SOURCES ring_crew_test.cc)
    list(APPEND QUARVEL_PLATFORM_LIBS ${QUARVEL_LIBURING})
  else()
    message(STATUS "liburing not found: files are batched on threads alone")
    list(APPEND QUARVEL_PLATFORM_SOURCES ring_batch_unavailable.cc)
  endif()
else()
  message(STATUS "no threads or no getdents64: files are probed one at a time")
  list(APPEND QUARVEL_PLATFORM_SOURCES ../file_batch_unavailable.cc output_writer_unavailable.cc)
endif()
list(REMOVE_DUPLICATES QUARVEL_PLATFORM_SOURCES)
