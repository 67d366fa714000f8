#include "testserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace korvessa::testing {
namespace {

// The size check comes first so the loop can index both views with one index; each byte is cast to
// unsigned char because std::tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Port 0 asks bind to pick any free port, which getsockname then reports.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Only the text before the first colon is the name, and only spaces are skipped after it: for
// "Content-Length:  12" the result is "12", while trailing spaces and tabs are kept. A missing
// header and an empty value both give "", so HasHeader is the way to tell them apart.
std::string ReceivedRequest::Header(std::string_view name) const {
  for (const std::string& line : headerLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualsIgnoringCase(line.substr(0, colon), name)) continue;
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
  for (const std::string& line : headerLines) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsIgnoringCase(line.substr(0, colon), name)) return true;
  }
  return false;
}

// The headers argument is copied as is, so each of its lines must already end in CRLF.
// Content-Length is counted from the body, for example body "hi" gives "Content-Length: 2".
std::string Response(int status, std::string_view reason, std::string_view headers,
                     std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

ScriptedServer::ScriptedServer(std::function<Script(const ReceivedRequest&)> answer,
                               bool readBodies)
    : answer_(std::move(answer)), readBodies_(readBodies) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = Loopback(0);
  // When bind or listen fails, the socket is closed, port_ stays 0 and no acceptor thread starts,
  // so the destructor's joinable check and its listenFd_ test both skip.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return;
  }
  socklen_t length = sizeof address;
  // Reads back the port the kernel chose for the port-0 bind.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, so AcceptLoop only ever sees a listening socket and a final port_.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // stopping_ is set while holding the mutex that Pause waits with, so a pause cannot check its
    // predicate and then miss this notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor is joined before connections_ is taken, so no new connection thread can be added
  // after the swap. The connection threads are joined outside the lock because Serve itself locks
  // mutex_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::string ScriptedServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns true when the whole duration passed, and false as soon as the server is stopping.
bool ScriptedServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 20 ms poll timeout bounds how long a stop request goes unnoticed.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedServer::Serve(int fd) {
  std::string received;
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  // Appends one recv's worth of data and returns true. It returns false on a poll error, on peer
  // close (recv returns 0), on a recv error, or when the server is stopping.
  auto readMore = [&] {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      if (ready < 0) return false;
      if (ready == 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  };
  // A connection that ends before the blank line is closed without being recorded or answered.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) {
      close(fd);
      return;
    }
  }
  ReceivedRequest request;
  {
    size_t lineStart = 0;
    bool first = true;
    // headEnd points at the CR of the blank line, so the last header line also ends with a CRLF
    // found by find. The first line becomes requestLine and every later line becomes a header
    // line.
    while (lineStart < headEnd) {
      size_t lineEnd = received.find("\r\n", lineStart);
      std::string line = received.substr(lineStart, lineEnd - lineStart);
      (first ? request.requestLine : request.headerLines.emplace_back()) = line;
      first = false;
      lineStart = lineEnd + 2;
    }
  }
  const std::string length = request.Header("Content-Length");
  wanted = length.empty() || !readBodies_ ? 0 : std::stoul(length);
  // The request needs headEnd + 4 + wanted bytes: with headEnd 40 and Content-Length 5 that is 49.
  // If the peer stops early, substr clamps and the body comes out shorter. Bytes past the body are
  // ignored.
  while (received.size() < headEnd + 4 + wanted) {
    if (!readMore()) break;
  }
  request.body = received.substr(headEnd + 4, wanted);
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before the handler runs, so Requests shows it even while the script
    // is still pausing.
    requests_.push_back(request);
  }
  for (const Step& step : answer_(request)) {
    size_t sent = 0;
    while (sent < step.bytes.size()) {
      // The inner loop handles partial sends. MSG_NOSIGNAL turns a write to a closed peer into an
      // error return instead of SIGPIPE, and a failed send only ends that step's bytes.
      const ssize_t n = send(fd, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (step.pauseAfter.count() > 0 && !Pause(step.pauseAfter)) break;
  }
  // Half-closing sends the end of the response while the socket can still receive.
  shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  char sink[256];
  // Draining lasts at most 50 polls of 20 ms, about one second. It ends early when the client
  // closes or errors, or when the server stops.
  for (int i = 0; i < 50 && !stopping_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
  close(fd);
}

// The socket is closed before the port is returned, so the port is only known to have been free at
// the moment of the bind.
int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Each attempt uses a fresh socket, because a failed connect leaves a socket that cannot be
// reused. Attempts are spaced 20 ms apart until the deadline.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvessa-web-XXXXXX").string();
  // mkdtemp fills in the Xs in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  // Opening truncates any existing file, and binary mode writes the bytes without newline
  // translation.
  std::ofstream out(File(name), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& workingDirectory) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call. The list is closed with the
  // null pointer that exec-style argv needs.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    // Standard input, output and error all go to /dev/null, so helper programs never print into
    // the test output or wait for input.
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]. Any nonzero return leaves pid at -1, which Started and
  // RunProgram treat as not started.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string workingDirectory) {
  pid_ = Spawn(argv, workingDirectory);
}

ChildProcess::~ChildProcess() {
  // SIGTERM is tried first, with up to 100 polls of 20 ms, about two seconds. Only then does
  // SIGKILL and a blocking waitpid reap the child.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

bool RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, {});
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child that was killed by a signal, or that exited with any nonzero code, gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TlsFileServer::TlsFileServer(std::string subjectName) {
  // Only a localhost certificate also names the address the server is reached at.
  const std::string altNames = subjectName == "localhost"
                                   ? "subjectAltName=DNS:localhost,IP:127.0.0.1"
                                   : "subjectAltName=DNS:" + subjectName;
  // Makes an unencrypted (-nodes) P-256 key and a self-signed certificate in dir_. If this fails,
  // port_ stays 0 and ready_ stays false.
  if (!RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir_.File("key.pem"),
                   "-out", dir_.File("cert.pem"), "-days", "2", "-subj", "/CN=" + subjectName,
                   "-addext", altNames})) {
    return;
  }
  port_ = UnusedPort();
  // The process runs inside dir_, so the relative cert.pem and key.pem, and the files -WWW serves,
  // are all looked up there.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"openssl", "s_server", "-accept",
                               "127.0.0.1:" + std::to_string(port_), "-cert", "cert.pem", "-key",
                               "key.pem", "-WWW", "-quiet"},
      dir_.Path());
  ready_ = process_->Started() && WaitForPort(port_, 5s);
}

std::string TlsFileServer::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

Proxy::Proxy(std::string user, std::string password, std::string extraConfig) {
  port_ = UnusedPort();
  std::string config = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nMaxClients 20\n"
                       "LogLevel Critical\n";
  // extraConfig is appended verbatim after the generated lines, so each of its lines must bring
  // its own newline.
  if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
  config += extraConfig;
  dir_.Write("tinyproxy.conf", config);
  // -d keeps tinyproxy in the foreground, so the pid that ChildProcess later terminates is the
  // proxy itself.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")});
  ready_ = process_->Started() && WaitForPort(port_, 5s);
}

}  // namespace korvessa::testing
