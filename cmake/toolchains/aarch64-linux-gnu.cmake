# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, against the arm64 multiarch
# packages that scripts/setup-aarch64 installs (headers in /usr/include, libraries in
# /usr/lib/aarch64-linux-gnu). Programs of the build (tests, tools run at build time) run under
# qemu-user on the multiarch C library (libc6:arm64, which those packages bring), the one they were
# built against. Not on the cross toolchain's own copy (-L /usr/aarch64-linux-gnu): that one is an
# older build of the same release, and under qemu 7.2 a program's first pthread_create on it spins
# for ever.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Only arm64 libraries: the multiarch folder first, never the build machine's x86-64 one.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# javac is the build machine's (class files are the same everywhere); jni.h and libjvm are the
# arm64 JDK's.
set(Java_JAVAC_EXECUTABLE /usr/lib/jvm/java-17-openjdk-amd64/bin/javac CACHE FILEPATH "")
set(Java_JAVA_EXECUTABLE /usr/lib/jvm/java-17-openjdk-amd64/bin/java CACHE FILEPATH "")
set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-arm64)
