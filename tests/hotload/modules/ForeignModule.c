/* A module-shaped shared library built for a machine other than the one the tests run on (an
   aarch64 one in an x86-64 build, an x86-64 one in an aarch64 build). It needs no C library, so
   any compiler for that machine builds it. */
int hotlaunch_module_abi = 1;

int GameEntry_EnterGame(void) { return 0; }
