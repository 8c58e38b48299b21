# Read by cpack before it makes each package.

# Every member of every archive carries the time that the configure took
# (the builder's SOURCE_DATE_EPOCH, else the last commit's) and that the
# manual page and the changelog name, so that two builds of one commit give
# the same bytes whenever they run.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PELMORA_SOURCE_DATE_EPOCH}")
# A zip stores local time, so every builder's zone is UTC; and names sort
# and compare the same in every locale.
set(ENV{TZ} "UTC0")
set(ENV{LC_ALL} "C")

# The .deb depends on the C library the binary was linked against, from
# the newest symbol version it needs. dpkg-shlibdeps would know only the
# build machine's own architecture.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND ${CPACK_PELMORA_OBJDUMP} -p ${CPACK_PELMORA_BINARY}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the headers of ${CPACK_PELMORA_BINARY}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n ]+" needed "${headers}")
  list(TRANSFORM needed REPLACE "NEEDED +" "")
  # On aarch64 the stack protector's guard lives in the dynamic loader,
  # which libc6 ships too.
  list(FILTER needed EXCLUDE REGEX "^ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+$")
  if(NOT needed STREQUAL "libc.so.6")
    message(FATAL_ERROR "the binary needs ${needed}: only libc6 is expected")
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9.]+" versions "${headers}")
  list(TRANSFORM versions REPLACE "GLIBC_" "")
  list(SORT versions COMPARE NATURAL ORDER DESCENDING)
  list(GET versions 0 newest)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
