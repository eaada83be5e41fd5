// A shared library that is not a hotlaunch module: it has no module entry points.
extern "C" __attribute__((visibility("default"))) int plain_library_function() { return 1; }
