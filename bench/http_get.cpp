// Concurrent plain GETs on loopback through the HTTP stack (libcurl on the network thread,
// completions through the frame loop's queue), beside the curl tool fetching the same URLs with
// the same parallelism in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/HttpClient.h>

using namespace hotlaunch;

namespace {

constexpr int REQUESTS = 1000;
constexpr int PARALLEL = 10;
constexpr int ROUNDS = 5;

using Clock = std::chrono::steady_clock;

/// cpp-httplib listens with a backlog of 5; widen it so that a burst of connects is not dropped.
void WidenBacklog(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) == port) {
      ::listen(fd, 1024);
      return;
    }
  }
}

struct Shared {
  std::vector<std::string> urls;
  int next = 0;
  int finished = 0;
  int failed = 0;
};

tasks::Task<> Worker(Shared* shared) {
  while (shared->next < static_cast<int>(shared->urls.size())) {
    const std::string& url = shared->urls[shared->next++];
    http::GetResponse response = co_await http::Get(url);
    if (response.result != http::ResultKind::Success || response.body.size() != 1024) ++shared->failed;
    ++shared->finished;
  }
}

/// Requests per second through http::Get, PARALLEL at a time, the main thread stepping frames.
double RunOurs(const std::vector<std::string>& urls, int& failed) {
  engine::World world;
  Shared shared{urls};
  const auto start = Clock::now();
  std::vector<tasks::Task<>> workers;
  for (int i = 0; i < PARALLEL; ++i) workers.push_back(Worker(&shared));
  while (shared.finished < static_cast<int>(urls.size())) world.Step(0.0f);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  failed = shared.failed;
  // Let go of the kept-alive connections, as the curl process does when it exits, so that the
  // server's threads are free for the next run.
  http::Client::Instance().Shutdown();
  return urls.size() / seconds;
}

/// Requests per second of `curl --parallel --parallel-max PARALLEL` on the same URLs.
double RunCurl(const std::string& configFile) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("curl", "curl", "--silent", "--no-progress-meter", "--fail", "--parallel", "--parallel-max",
             std::to_string(PARALLEL).c_str(), "--config", configFile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    return 0;
  }
  return REQUESTS / seconds;
}

}  // namespace

int main() {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);  // headers and body go out in two writes: no Nagle wait between them
  const std::string body(1024, 'x');
  server.Get(R"(/item/(\d+))", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  WidenBacklog(port);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::string> urls;
  const std::string configFile = "/tmp/bench_http_get_" + std::to_string(::getpid()) + ".curl";
  {
    std::ofstream config(configFile);
    for (int i = 0; i < REQUESTS; ++i) {
      urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/item/" + std::to_string(i));
      config << "url = \"" << urls.back() << "\"\noutput = \"/dev/null\"\n";
    }
  }

  std::printf("%d GETs of 1 KiB on 127.0.0.1, %d at a time, best of %d rounds\n", REQUESTS, PARALLEL, ROUNDS);
  double bestOurs = 0;
  double bestCurl = 0;
  std::vector<double> ratios;
  int failures = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    int failed = 0;
    const double ours = RunOurs(urls, failed);
    const double curl = RunCurl(configFile);
    failures += failed;
    bestOurs = std::max(bestOurs, ours);
    bestCurl = std::max(bestCurl, curl);
    if (curl > 0) ratios.push_back(ours / curl);
    std::printf("  round %d: http::Get %8.0f req/s   curl --parallel %8.0f req/s\n", round + 1, ours, curl);
  }
  std::printf("http::Get        %8.0f req/s\n", bestOurs);
  std::printf("curl --parallel  %8.0f req/s\n", bestCurl);
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio            %8.2f of the best rates, %.2f median of the rounds (target >= 0.90)%s\n",
              bestCurl > 0 ? bestOurs / bestCurl : 0.0, ratios.empty() ? 0.0 : ratios[ratios.size() / 2],
              failures ? "   FAILED REQUESTS" : "");

  std::remove(configFile.c_str());
  http::Client::Instance().Shutdown();
  server.stop();
  serving.join();
  return failures == 0 ? 0 : 1;
}
