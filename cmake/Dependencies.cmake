# Every dependency comes from a Debian package installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Lua 5.4 for interpreted game logic, the C build: its errors and yields are a longjmp, which costs
# no allocation (the C++ build throws an exception at every coroutine yield). Code that Lua calls
# keeps the rules of hotlaunch/platform/hotload/LuaSafety.h.
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# JNI headers for the Android bridge (libhotlaunch never links the Java VM; the tests do), taken
# from the JDK whose javac is found.
find_package(Java 17 REQUIRED COMPONENTS Development)
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH "${Java_JAVAC_EXECUTABLE}" _hotlaunch_javac)
  cmake_path(GET _hotlaunch_javac PARENT_PATH _hotlaunch_java_bin)
  cmake_path(GET _hotlaunch_java_bin PARENT_PATH JAVA_HOME)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
