#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <httplib.h>

#include "tools/Commands.h"
#include "tools/StaticFiles.h"

using namespace hotlaunch;

namespace fs = std::filesystem;

namespace {

/// At most this many connections are served at once; later ones wait for a free worker, so a
/// crowd of slow clients cannot take every worker while others are answered.
constexpr std::size_t MAX_CONNECTIONS = 128;
/// A connection that sends nothing of its request for this long is closed.
constexpr time_t HEADER_TIMEOUT_SECONDS = 10;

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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  server.set_read_timeout(HEADER_TIMEOUT_SECONDS, 0);
  server.set_keep_alive_timeout(HEADER_TIMEOUT_SECONDS);
  server.new_task_queue = [] { return new httplib::ThreadPool(MAX_CONNECTIONS); };
  tools::ServeStaticFiles(server, root);

  const int bound = args.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                   : (server.bind_to_port("127.0.0.1", args.port) ? args.port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "hotlaunch serve: cannot listen on 127.0.0.1:%d\n", args.port);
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

}  // namespace

cli::VerbMain SetUpServe(CLI::App& verb) {
  auto args = std::make_shared<ServeArguments>();
  verb.add_option("--root", args->root, "the folder to serve; request paths are paths under it")->required()->type_name("DIR");
  verb.add_option("--port", args->port, "the port on 127.0.0.1; 0 picks a free one")
      ->check(cli::Quiet(CLI::Range(0, 65535)))
      ->type_name("P");
  return [args] { return RunServe(*args); };
}
