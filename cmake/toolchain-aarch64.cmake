# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs what it builds, test discovery and ctest
# included, under qemu-user, so that no binfmt handler is needed. Libraries
# for the target come from Debian's multiarch packages (for example
# libncurses-dev:arm64), which live beside the host's in
# /usr/lib/aarch64-linux-gnu; the cross compiler searches there itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs start through the cross compiler's own loader and C library,
# those they were linked against, named outright rather than through
# qemu's -L prefix: the prefix would also stand for "/" in every path the
# program opens. The multiarch packages bring a second arm64 C library, often
# of a later Debian revision, which the host's loader cache lists; a loader
# of one revision with the C library of another hangs at the first thread,
# so the cross compiler's libraries come first.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    --library-path /usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu)

# pkg-config reports the target's libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
