#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <CLI/CLI.hpp>

#include "tools/Commands.h"
#include "tools/StaticFileServer.h"

using namespace hotlaunch;

namespace fs = std::filesystem;

namespace {

struct ServeArguments {
  std::string root;
  int port = 8000;
};

int RunServe(const ServeArguments& args) {
  std::error_code ec;
  const fs::path root = fs::canonical(args.root, ec);
  if (ec || !fs::is_directory(root)) {
    std::fprintf(stderr, "hotlaunch serve: %s is not a folder\n", args.root.c_str());
    return 1;
  }

  // SIGINT and SIGTERM stop the server from a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the stopper thread starts, which inherits this mask: an unblocked signal would
  // end the process by its default action instead of waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tools::StaticFileServer server(root);
  const auto bound = server.Bind(args.port);
  if (!bound) {
    std::fprintf(stderr, "hotlaunch serve: %s\n", bound.ErrorText().c_str());
    return 1;
  }
  std::printf("Serving %s on http://127.0.0.1:%d/\n", root.c_str(), *bound);
  std::fflush(stdout);

  std::thread stopper([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  });
  server.Run();
  stopper.join();
  return 0;
}

}  // namespace

cli::VerbMain SetUpServe(CLI::App& verb) {
  auto args = std::make_shared<ServeArguments>();
  verb.add_option("--root", args->root, "the folder to serve; request paths are paths under it")
      ->required()
      ->type_name("DIR");
  verb.add_option("--port", args->port, "the port on 127.0.0.1; 0 picks a free one")
      ->check(cli::Quiet(CLI::Range(0, 65535)))
      ->type_name("P");
  return [args] { return RunServe(*args); };
}
