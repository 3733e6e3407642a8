#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace pulse_test {

namespace {

constexpr const char* kSink = "e2e";

std::string SinkArguments() {
  return std::string("sink_name=") + kSink + " format=float32le rate=48000 channels=2";
}

// Runs `argv` with `env` added to the test's environment, its output into
// `outPath` and its errors into `errPath`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void End(pid_t& pid, int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

PulseServer::PulseServer(std::string dir) : dir_(std::move(dir)) {
  for (const char* sub : {"/home", "/run", "/config"}) mkdir((dir_ + sub).c_str(), 0700);
  std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
}

PulseServer::~PulseServer() {
  StopRecording();
  End(server_, SIGTERM);
}

std::vector<std::string> PulseServer::ClientEnv() const {
  return {"PULSE_SERVER=unix:" + dir_ + "/native", "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf"};
}

bool PulseServer::Start(std::string& error) {
  server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--realtime=false", "--disable-shm=yes", "--log-target=stderr",
                   "--load=module-null-sink " + SinkArguments(),
                   "--load=module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"},
                  {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/config"},
                  "/dev/null", dir_ + "/server.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(server_, nullptr, WNOHANG) == server_) {
      server_ = -1;
      error = "the server ended; see " + dir_ + "/server.log";
      return false;
    }
    if (Accepts(dir_ + "/native")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the server did not take clients within 5 s; see " + dir_ + "/server.log";
  End(server_, SIGKILL);
  return false;
}

void PulseServer::Kill() {
  End(server_, SIGKILL);
  StopRecording();
}

namespace {

bool RunPactl(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
              std::string& error) {
  pid_t pid = Spawn(argv, env, "/dev/null", log);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "pactl failed; see " + log;
    return false;
  }
  return true;
}

}  // namespace

bool PulseServer::RemoveSink(std::string& error) {
  StopRecording();
  return RunPactl({"pactl", "unload-module", "module-null-sink"}, ClientEnv(), dir_ + "/pactl.log", error);
}

bool PulseServer::AddSink(std::string& error) {
  return RunPactl({"pactl", "load-module", "module-null-sink", SinkArguments()}, ClientEnv(), dir_ + "/pactl.log",
                  error);
}

bool PulseServer::StartRecording(const std::string& path, std::string& error) {
  std::vector<std::string> env = ClientEnv();
  recorder_ = Spawn({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                     "--latency-msec=10", std::string("--device=") + kSink + ".monitor"},
                    env, path, dir_ + "/parec.log");
  // An idle null sink renders far ahead, and a stream that starts then is
  // heard a second or two late; once the recorder has taken a second, the
  // sink keeps to the recorder's short latency.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  struct stat st{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (stat(path.c_str(), &st) == 0 && st.st_size >= 48000 * 8) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the recorder took less than a second within 5 s; see " + dir_ + "/parec.log";
  return false;
}

void PulseServer::StopRecording() { End(recorder_, SIGTERM); }

}  // namespace pulse_test
