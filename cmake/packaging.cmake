# What `cmake --install` puts in place, and the release packages CPack makes
# of it: a .deb and a .tar.gz of the native build, a .zip of the Windows one.
if(WIN32)
  # Users drop images onto the executable, so it sits at the top of the zip.
  install(TARGETS Pelmora RUNTIME DESTINATION .)
  install(FILES doc/Pelmora-windows.txt DESTINATION . RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  include(GNUInstallDirs)
  install(TARGETS Pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/Pelmora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_NAME tavek-pelmora)
set(CPACK_PACKAGE_VENDOR "Tavek-Pelmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs the slot checksums of SRAM images")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0)
set(CPACK_PACKAGE_CONTACT "Tavek-Pelmora developers <maintainers@tavek-pelmora.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Repairs the slot checksums of SRAM images\n Computes the checksums of the first three 2,048-byte slots of an SRAM\n image and writes them into the slot headers, in place; no other byte\n of the image is written.")

include(CPack)
