#include <cstdio>
#include <cstring>

#include "tools/Commands.h"

// The publisher verbs; the launcher host's own run mode is added next to them.
int main(int argc, char** argv) {
  struct Verb {
    const char* name;
    int (*run)(int, char**);
  };
  static const Verb VERBS[] = {
      {"pack", RunPack}, {"keygen", RunKeygen}, {"sign", RunSign}, {"serve", RunServe}, {"fetch", RunFetch},
  };
  if (argc >= 2) {
    for (const Verb& verb : VERBS) {
      if (std::strcmp(argv[1], verb.name) == 0) return verb.run(argc - 1, argv + 1);
    }
  }
  std::fprintf(stderr, "usage: hotlaunch pack|keygen|sign|serve|fetch ...\n");
  return 2;
}
