/*
 * Runs a StaticFileServer on a background thread tied to the object's lifetime: Start binds a port
 * and then spawns the thread, and the destructor ends both.
 */
#include "tools/LoopbackFileServer.h"

#include <thread>

namespace hotlaunch::tools {

namespace fs = std::filesystem;

struct LoopbackFileServer::State {
  State(fs::path root, RequestFilter filter) : server(std::move(root), std::move(filter)) {}
  StaticFileServer server;
  std::thread thread;
  int port = -1;
};

LoopbackFileServer::LoopbackFileServer(fs::path root, RequestFilter filter)
    : state_(std::make_unique<State>(std::move(root), std::move(filter))) {}

LoopbackFileServer::~LoopbackFileServer() {
  // Stop comes first because join waits for Run to return. Without a successful Start there is no
  // thread to join.
  state_->server.Stop();
  if (state_->thread.joinable()) state_->thread.join();
}

base::Status LoopbackFileServer::Start() {
  auto port = state_->server.Bind(0);
  if (!port) return std::move(port).Failure();
  state_->port = *port;
  state_->thread = std::thread([state = state_.get()] { state->server.Run(); });
  return {};
}

std::string LoopbackFileServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace hotlaunch::tools
