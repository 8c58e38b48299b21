# What `cmake --install` puts in place, and the release artifact CPack makes
# of it: a .deb of a Linux build, a tarball of a static Linux build
# (PELMORA_STATIC), a .zip of the Windows one, with the web page; and, made
# without CPack, a .zip of the web build's app folder. Every artifact but the
# app's carries the licence (the app's page shows it among its notices),
# and each rebuilds bit for bit (see release-config.cmake).

# The web build's .zip of the app's folder (web/page.cmake makes it), to be
# put on a web server as it is: one folder named after the zip, its members
# in the order of their names, each readable by all and carrying
# PELMORA_SOURCE_DATE_EPOCH's time in UTC (a zip stores local time) and no
# other, so that two builds give the same bytes. CPack would store them in
# the order the file system lists them, and CMake's own zip each file's
# access and change times.
if(EMSCRIPTEN)
  find_program(PELMORA_ZIP zip REQUIRED)
  set(app_zip_name tavek-pelmora-${PROJECT_VERSION}-web-app)
  set(app_stage ${CMAKE_BINARY_DIR}/app-zip)
  set(app_zip ${CMAKE_BINARY_DIR}/packages/${app_zip_name}.zip)
  list(SORT app_files)
  list(TRANSFORM app_files PREPEND ${app_zip_name}/ OUTPUT_VARIABLE app_members)
  add_custom_command(
    OUTPUT ${app_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${app_stage} ${app_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${app_stage}/${app_zip_name} ${CMAKE_BINARY_DIR}/packages
    COMMAND ${CMAKE_COMMAND} -E copy ${app_outputs} ${app_stage}/${app_zip_name}
    COMMAND ${CMAKE_COMMAND} -E chdir ${app_stage} chmod 0644 ${app_members}
    COMMAND ${CMAKE_COMMAND} -E chdir ${app_stage} touch -d @${PELMORA_SOURCE_DATE_EPOCH} ${app_members}
    COMMAND ${CMAKE_COMMAND} -E chdir ${app_stage} ${CMAKE_COMMAND} -E env TZ=UTC0 LC_ALL=C
            ${PELMORA_ZIP} -X -D -q -9 ${app_zip} ${app_members}
    DEPENDS ${app_outputs}
    COMMENT "Zipping the app's folder"
    VERBATIM)
  add_custom_target(app_zip ALL DEPENDS ${app_zip})
  # Without it, a parallel build would run the page's own command for this
  # target too, beside the page target's, both writing the same files.
  add_dependencies(app_zip page)
  return()
endif()

include(GNUInstallDirs)

# Folders that the install makes get these permissions; tools/release fixes
# the umask for those that CPack makes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The manual page and the changelog as shipped: their sources leave the
# version and the date to the build. The date is the one every archive
# member carries, PELMORA_SOURCE_DATE_EPOCH's, which string(TIMESTAMP) reads
# from SOURCE_DATE_EPOCH; the changelog's is RFC 2822's, with English names
# whatever the builder's locale.
set(builder_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${PELMORA_SOURCE_DATE_EPOCH})
string(TIMESTAMP PELMORA_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP weekday "%w" UTC)
string(TIMESTAMP month "%m" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP year_and_time "%Y %H:%M:%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${builder_epoch}")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday)
math(EXPR month "${month} - 1")
list(GET months ${month} month)
set(PELMORA_CHANGELOG_DATE "${weekday}, ${day} ${month} ${year_and_time} +0000")
configure_file(doc/Pelmora.1 doc/Pelmora.1 @ONLY)
configure_file(doc/changelog doc/changelog @ONLY)

# The names by which Debian and the tarballs know the target's architecture.
set(deb_architectures x86_64 amd64 aarch64 arm64 arm armhf i686 i386 s390x s390x)
set(tarball_architectures x86_64 x86_64 aarch64 aarch64 arm armhf i686 i686 s390x s390x)
function(architecture_name table out)
  list(FIND ${table} "${CMAKE_SYSTEM_PROCESSOR}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no package architecture for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  math(EXPR at "${at} + 1")
  list(GET ${table} ${at} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

if(WIN32)
  # One folder named after the zip, as the tarballs have, so that it does
  # not mix with what lies where it is unzipped. Users drop images onto the
  # executable, so it sits at the top of that folder. Its texts end their
  # lines in CR LF, which every Notepad shows as lines.
  install(TARGETS Pelmora RUNTIME DESTINATION .)
  configure_file(doc/Pelmora-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  file(READ LICENSE licence)
  file(CONFIGURE OUTPUT LICENSE.txt CONTENT "${licence}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  # The console window closes as soon as a dropped image is repaired; the
  # web page beside the executable shows the checksums for as long as the
  # user reads them. The web preset builds it, before the zip is made.
  set(PELMORA_WEB_PAGE "" CACHE FILEPATH
      "The web page that the zip holds beside Pelmora.exe (the web preset's Pelmora.html)")
  install(CODE "
    if(NOT EXISTS \"${PELMORA_WEB_PAGE}\" OR IS_DIRECTORY \"${PELMORA_WEB_PAGE}\")
      message(FATAL_ERROR \"the zip holds the web page, and PELMORA_WEB_PAGE \"
              \"('${PELMORA_WEB_PAGE}') names none: build it first, with \"
              \"cmake --workflow --preset web\")
    endif()")
  if(PELMORA_WEB_PAGE)
    install(FILES ${PELMORA_WEB_PAGE} DESTINATION .
            RENAME tavek-pelmora-${PROJECT_VERSION}-web.html)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Linked stripped already: a second strip would give it a time stamp.
  set(CPACK_STRIP_FILES OFF)
elseif(PELMORA_STATIC)
  # One folder named after the archive, as users of static tools unpack
  # them: the tool, its manual page, the licence and a text on installing.
  architecture_name(tarball_architectures PELMORA_TARBALL_ARCHITECTURE)
  configure_file(doc/Pelmora-linux.txt.in README.txt @ONLY)
  install(TARGETS Pelmora RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/Pelmora.1 LICENSE
                ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${PELMORA_TARBALL_ARCHITECTURE})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
else()
  # Debian's layout: the manual page and the changelog gzipped without a time
  # stamp, the copyright in its machine-readable format.
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavek-pelmora)
  foreach(page Pelmora.1 changelog)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/doc/${page} > ${page}.gz
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/${page}
      COMMENT "Compressing ${page}")
  endforeach()
  add_custom_target(compressed_docs ALL
                    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.1.gz
                            ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  install(TARGETS Pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${doc_dir})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME tavek-pelmora)
set(CPACK_PACKAGE_VENDOR "Tavek-Pelmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs the slot checksums of SRAM images")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavek-Pelmora developers <maintainers@tavek-pelmora.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
if(NOT DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
if(NOT DEFINED CPACK_STRIP_FILES)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
architecture_name(deb_architectures CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
# The synopsis is the summary above; this is the rest of the description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelmora computes the checksums of the first three 2,048-byte slots of an\nSRAM image and writes them into the slot headers, in place; no other byte\nof the image is written, and an image too short for three slots is left\nas it was.")

# Read by cpack when it runs: the Debian dependencies of the built binary
# and the time stamp of every archive member.
set(CPACK_PELMORA_BINARY ${CMAKE_BINARY_DIR}/Pelmora)
set(CPACK_PELMORA_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_PELMORA_SOURCE_DATE_EPOCH ${PELMORA_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/release-config.cmake)

include(CPack)
