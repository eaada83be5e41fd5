#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "tools/Commands.h"
#include "tools/StaticFiles.h"
#include "tools/ToolArgs.h"

namespace fs = std::filesystem;

int RunServe(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"root", "port"}) || !args.Require("serve", {"root"}) || !args.Positional().empty()) {
    std::fprintf(stderr, "usage: hotlaunch serve --root DIR [--port P]   (P = 0 picks a free port)\n");
    return 2;
  }
  auto port = args.Number("port", 8000, 0, 65535);
  if (!port) {
    std::fprintf(stderr, "hotlaunch serve: --port must be a number from 0 to 65535\n");
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(*args.Get("root"), ec);
  if (ec || !fs::is_directory(root)) {
    std::fprintf(stderr, "hotlaunch serve: %s is not a folder\n", args.Get("root")->c_str());
    return 1;
  }

  // SIGINT and SIGTERM stop the server from a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  tools::ServeStaticFiles(server, root);

  int bound = *port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", static_cast<int>(*port)) ? static_cast<int>(*port) : -1);
  if (bound < 0) {
    std::fprintf(stderr, "hotlaunch serve: cannot listen on 127.0.0.1:%ld\n", *port);
    return 1;
  }
  std::printf("Serving %s on http://127.0.0.1:%d/\n", root.c_str(), bound);
  std::fflush(stdout);

  std::thread stopper([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  // Wake the stopper if the server ended by itself.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return listened ? 0 : 1;
}
