# What `cmake --install` puts where, and the packages CPack makes of it.
#
# The Windows program ships as a zip to unpack anywhere: the 32-bit program,
# its x64 twin and their two texts side by side. The POSIX program installs
# into the usual tree under a prefix, with its manual page, and ships as a
# .deb and a tar.gz, laid out as Debian's policy wants: the page and the
# changelog compressed with gzip -9n, a machine-readable copyright file, the
# program stripped.
# The tables below are keyed by the platform that CMakeLists.txt picked, so
# that the choice stays made in that one place.

include(GNUInstallDirs)

set(QUARVEL_PROGRAM_DIR_win32 .)
set(QUARVEL_TEXT_DIR_win32 .)
# Windows has no reader for a roff page.
set(QUARVEL_MAN_PAGES_win32)
set(QUARVEL_DEBIAN_CHANGELOG_win32)
set(QUARVEL_DEBIAN_COPYRIGHT_win32)
set(QUARVEL_PACKAGES_win32 ZIP)
# The program that ships is the one the tests ran, byte for byte.
set(QUARVEL_STRIP_win32 OFF)

set(QUARVEL_PROGRAM_DIR_posix ${CMAKE_INSTALL_BINDIR})
set(QUARVEL_TEXT_DIR_posix ${CMAKE_INSTALL_DOCDIR})
set(QUARVEL_MAN_PAGES_posix man/quarvel.1)
set(QUARVEL_DEBIAN_CHANGELOG_posix cmake/debian/changelog)
set(QUARVEL_DEBIAN_COPYRIGHT_posix cmake/debian/copyright)
set(QUARVEL_PACKAGES_posix DEB TGZ)
set(QUARVEL_STRIP_posix ON)

install(TARGETS quarvel
        RUNTIME DESTINATION ${QUARVEL_PROGRAM_DIR_${QUARVEL_PLATFORM}})
# The x64 program is taken as its own build made it, the bytes its tests ran.
if(QUARVEL_X64_PROGRAM)
  install(PROGRAMS ${QUARVEL_X64_PROGRAM}
          DESTINATION ${QUARVEL_PROGRAM_DIR_${QUARVEL_PLATFORM}}
          RENAME quarvel64.exe)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${QUARVEL_TEXT_DIR_${QUARVEL_PLATFORM}})

# gzip -9n: the most compression, and no file name or time stamp in the
# header, so that two builds give the same bytes. The plain file stays in the
# build tree for the checks that read it.
set(QUARVEL_GZIPPED)
function(quarvel_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(copy ${CMAKE_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${file} VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set(QUARVEL_GZIPPED ${QUARVEL_GZIPPED} ${copy}.gz PARENT_SCOPE)
endfunction()

# The page names no version of its own: it gets the project's here, on its
# way into the build tree.
foreach(page IN LISTS QUARVEL_MAN_PAGES_${QUARVEL_PLATFORM})
  get_filename_component(page_section ${page} LAST_EXT)
  string(SUBSTRING ${page_section} 1 -1 page_section)
  configure_file(${page} ${CMAKE_BINARY_DIR}/${page} @ONLY)
  quarvel_install_gzipped(${CMAKE_BINARY_DIR}/${page}
                          ${CMAKE_INSTALL_MANDIR}/man${page_section})
endforeach()

foreach(changelog IN LISTS QUARVEL_DEBIAN_CHANGELOG_${QUARVEL_PLATFORM})
  quarvel_install_gzipped(${PROJECT_SOURCE_DIR}/${changelog}
                          ${QUARVEL_TEXT_DIR_${QUARVEL_PLATFORM}})
endforeach()
foreach(copyright IN LISTS QUARVEL_DEBIAN_COPYRIGHT_${QUARVEL_PLATFORM})
  install(FILES ${PROJECT_SOURCE_DIR}/${copyright}
          DESTINATION ${QUARVEL_TEXT_DIR_${QUARVEL_PLATFORM}})
endforeach()
add_custom_target(quarvel_gzipped ALL DEPENDS ${QUARVEL_GZIPPED})

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR ${QUARVEL_PACKAGES_${QUARVEL_PLATFORM}})
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the quarvel authors")
set(CPACK_PACKAGE_CONTACT "the quarvel authors <quarvel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Detect whether a Windows executable (.exe/.dll) is 32/64 bit")
set(CPACK_PACKAGE_DESCRIPTION [[
quarvel prints, for every file that a wildcard pattern matches,
optionally in all subfolders too, the machine type that its PE/COFF
header declares: 32-bit, 64-bit, IA64, Native or ?. It reads at most
8 bytes of a file and writes nothing.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ${QUARVEL_STRIP_${QUARVEL_PLATFORM}})

# The archive names tell the system the programs run on: the Windows zip
# holds both Windows programs, so it is named for Windows, not for one of them.
set(QUARVEL_PACKAGE_SYSTEM_win32 windows)
set(QUARVEL_PACKAGE_SYSTEM_posix ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_SYSTEM_NAME ${QUARVEL_PACKAGE_SYSTEM_${QUARVEL_PLATFORM}})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the C library package the program links to (the C++
# run-time is linked in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "__pycache__")

include(CPack)
