// The hotlaunch host: runs a game project, and carries the publisher tools.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/Commands.h"
#include "tools/Commands.h"

namespace {

struct Verb {
  std::string_view name;
  int (*run)(int argc, char** argv);
  std::string_view help;
};

constexpr Verb VERBS[] = {
    {"run", host::RunCommand, "run a game project's first scene"},
    {"demo", host::DemoCommand, "run the demo launch against an embedded content server"},
    {"pack", RunPack, "write the content layout of a folder of assets"},
    {"keygen", RunKeygen, "make an Ed25519 publisher key pair"},
    {"sign", RunSign, "write a detached signature of a file"},
    {"fetch", RunFetch, "bring a sandbox's package cache up to date from a content server"},
    {"refresh", RunRefresh, "re-sign the version record of a content folder without repacking"},
    {"serve", RunServe, "serve a content folder on 127.0.0.1 for development"},
};

void PrintUsage() {
  std::fprintf(stderr, "usage: hotlaunch <verb> [options]\n\nverbs:\n");
  for (const Verb& verb : VERBS) {
    std::fprintf(stderr, "  %-8.*s %.*s\n", static_cast<int>(verb.name.size()), verb.name.data(),
                 static_cast<int>(verb.help.size()), verb.help.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    return argc < 2 ? 2 : 0;
  }
  for (const Verb& verb : VERBS) {
    if (verb.name == argv[1]) return verb.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "hotlaunch: unknown verb \"%s\"\n", argv[1]);
  PrintUsage();
  return 2;
}
