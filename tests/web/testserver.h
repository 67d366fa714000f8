// Loopback servers and helper processes for the web tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvessa::testing {

using namespace std::chrono_literals;

struct ReceivedRequest {
  std::string requestLine;               // e.g. "GET / HTTP/1.1"
  std::vector<std::string> headerLines;  // in order, without line ends
  std::string body;

  // Value of the first header of that name (case ignored), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// One piece of an answer: bytes to send, then a pause.
struct Step {
  std::string bytes;
  std::chrono::milliseconds pauseAfter{0};
};
using Script = std::vector<Step>;

// A complete response with Content-Length and "Connection: close".
std::string Response(int status, std::string_view reason, std::string_view headers = {},
                     std::string_view body = {});

// Answers every connection on 127.0.0.1 with the script the handler makes for
// the request it read, then closes the connection. Pauses end early when the
// server is destroyed. A server that does not read bodies answers as soon as
// it has the request's header block and leaves the body unread (the request's
// body is then empty).
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<Script(const ReceivedRequest&)> answer,
                          bool readBodies = true);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view path = "/") const;
  std::vector<ReceivedRequest> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool Pause(std::chrono::milliseconds duration);

  std::function<Script(const ReceivedRequest&)> answer_;
  bool readBodies_ = true;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on right now.
int UnusedPort();
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// A fresh directory under the system's temporary folder, removed with its
// files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A helper program run for the duration of a test; terminated and reaped at
// destruction.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, std::string workingDirectory = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& argv);

// An HTTPS server on 127.0.0.1 (the openssl command's own) that answers
// "GET /name" with the file of that name from its folder, under a fresh
// self-signed certificate for subjectName.
class TlsFileServer {
 public:
  explicit TlsFileServer(std::string subjectName = "localhost");
  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  std::string Url(std::string_view path) const;
  std::string CertificateFile() const { return dir_.File("cert.pem"); }
  void Write(std::string_view name, std::string_view content) const { dir_.Write(name, content); }

 private:
  TempDir dir_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

// A tinyproxy instance on 127.0.0.1 with a generated configuration, asking for
// Basic credentials when user is not empty; extraConfig lines are appended.
class Proxy {
 public:
  explicit Proxy(std::string user = {}, std::string password = {}, std::string extraConfig = {});
  bool Ready() const { return ready_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace korvessa::testing
