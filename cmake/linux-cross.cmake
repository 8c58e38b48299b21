# What the Linux cross toolchains share: Debian's cross compilers for
# ${cross_triple}, its libraries under /usr/${cross_triple}, and qemu-user
# with that folder as the root of the target's dynamic loader and libraries.
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without qemu-user the release builds still work; only the tests need it.
find_program(cross_qemu_path ${cross_qemu})
if(cross_qemu_path)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_qemu_path} -L /usr/${cross_triple})
endif()
