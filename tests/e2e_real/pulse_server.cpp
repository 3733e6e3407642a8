#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
// `outPath` and its errors into `errPath`, at `niceness` where the test may
// set it.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath, int niceness = 0) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (niceness != 0) setpriority(PRIO_PROCESS, 0, niceness);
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

const char* FlavourName(Flavour flavour) { return flavour == Flavour::kPipeWire ? "PipeWire" : "PulseAudio"; }

PulseServer::PulseServer(std::string dir, Flavour flavour) : dir_(std::move(dir)), flavour_(flavour) {
  for (const char* sub : {"/home", "/run", "/config", "/config/pipewire", "/config/pipewire/pipewire-pulse.conf.d",
                          "/config/wireplumber", "/config/wireplumber/bluetooth.lua.d"}) {
    mkdir((dir_ + sub).c_str(), 0700);
  }
  // WirePlumber's Bluetooth monitor wants logind and, on a machine without
  // it (a container, a chroot), takes the whole session manager down.
  std::ofstream(dir_ + "/config/wireplumber/bluetooth.lua.d/90-enable-all.lua") << "-- no Bluetooth here\n";
  std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
  std::ofstream(dir_ + "/config/pipewire/pipewire-pulse.conf.d/e2e.conf")
      << "pulse.properties = { server.address = [ \"unix:" << dir_ << "/native\" ] }\n";
}

PulseServer::~PulseServer() {
  StopRecording();
  for (pid_t& helper : helpers_) End(helper, SIGTERM);
  End(server_, SIGTERM);
  End(bus_, SIGTERM);
}

std::vector<std::string> PulseServer::ClientEnv() const {
  std::vector<std::string> env = {"PULSE_SERVER=unix:" + dir_ + "/native", "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf"};
  if (flavour_ == Flavour::kPipeWire) {
    env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
  } else {
    env.push_back("PIPEWIRE_REMOTE=" + dir_ + "/run/no-pipewire");
  }
  return env;
}

std::vector<std::string> PulseServer::ServerEnv() const {
  return {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/config",
          "PIPEWIRE_RUNTIME_DIR=" + dir_ + "/run", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus"};
}

bool PulseServer::Start(std::string& error) {
  if (flavour_ == Flavour::kPipeWire) return StartPipeWire(error);
  server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--realtime=false", "--disable-shm=yes", "--log-target=stderr",
                   "--load=module-null-sink " + SinkArguments(),
                   "--load=module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"},
                  ServerEnv(), "/dev/null", dir_ + "/server.log", -11);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(server_, nullptr, WNOHANG) == server_) {
      server_ = -1;
      error = "the server ended; see " + dir_ + "/server.log";
      return false;
    }
    if (Accepts(dir_ + "/native")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the server did not take clients within 20 s; see " + dir_ + "/server.log";
  End(server_, SIGKILL);
  return false;
}

void PulseServer::Kill() {
  End(server_, SIGKILL);
  for (pid_t& helper : helpers_) End(helper, SIGKILL);
  helpers_.clear();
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

// What `argv` printed, without the line's end; empty when it failed.
std::string PactlOutput(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& dir) {
  const std::string out = dir + "/pactl.out";
  pid_t pid = Spawn(argv, env, out, dir + "/pactl.log");
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  std::string line;
  std::getline(std::ifstream(out), line);
  return line;
}

}  // namespace

// The daemon, then what serves PulseAudio's clients and WirePlumber, which
// links streams to the sink; the sink itself comes through the pulse server,
// as under PulseAudio, so that pactl can take it away.
bool PulseServer::StartPipeWire(std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto waitFor = [&](const char* what, auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        error = std::string(what) + " did not come up within 20 s; see the logs in " + dir_;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  const std::vector<std::string> env = ServerEnv();
  if (bus_ < 0) {
    bus_ = Spawn({"dbus-daemon", "--session", "--address=unix:path=" + dir_ + "/bus", "--nofork", "--nopidfile"}, env,
                 "/dev/null", dir_ + "/dbus.log");
    if (!waitFor("the session bus", [&] { return Accepts(dir_ + "/bus"); })) return false;
  }
  server_ = Spawn({"pipewire"}, env, "/dev/null", dir_ + "/server.log");
  if (!waitFor("the PipeWire daemon", [&] { return Accepts(dir_ + "/run/pipewire-0"); })) return false;
  unlink((dir_ + "/native").c_str());  // a killed server's
  helpers_.push_back(Spawn({"pipewire-pulse"}, env, "/dev/null", dir_ + "/pulse.log"));
  helpers_.push_back(Spawn({"wireplumber"}, env, "/dev/null", dir_ + "/session.log"));
  if (!waitFor("PipeWire's pulse server", [&] { return Accepts(dir_ + "/native"); })) return false;
  if (!AddSink(error)) return false;
  return waitFor("the sink as the default", [&] {
    return PactlOutput({"pactl", "get-default-sink"}, ClientEnv(), dir_) == kSink;
  });
}

bool PulseServer::HasNativeStream(const std::string& name) {
  const std::string out = dir_ + "/objects.json";
  pid_t pid = Spawn({"pw-dump"}, ServerEnv(), out, dir_ + "/pw-dump.log");
  if (pid < 0 || waitpid(pid, nullptr, 0) != pid) return false;
  // pw-dump writes one object per "  {" ... "  }" block, a property a line.
  std::ifstream in(out);
  bool named = false, throughPulse = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "  {") {
      named = throughPulse = false;
    } else if (line.rfind("  }", 0) == 0) {
      if (named && !throughPulse) return true;
    } else if (line.find("\"node.name\": \"" + name + "\"") != std::string::npos) {
      named = true;
    } else if (line.find("\"client.api\": \"pipewire-pulse\"") != std::string::npos) {
      throughPulse = true;
    }
  }
  return false;
}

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
  // Under PipeWire the shortest latency any client asks for sets the whole
  // graph's period: the recorder asks for more than the player, so that the
  // player plays at its own.
  const char* latency = flavour_ == Flavour::kPipeWire ? "--latency-msec=50" : "--latency-msec=10";
  // Ahead of the other work on a loaded machine where the test may say so
  // (as root): a recorder that falls seconds behind moves the marks.
  recorder_ = Spawn({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2", latency,
                     std::string("--device=") + kSink + ".monitor"},
                    env, path, dir_ + "/parec.log", -10);
  // An idle null sink renders far ahead, and a stream that starts then is
  // heard a second or two late; once the recorder has taken a second, the
  // sink keeps to the recorder's short latency.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (stat(path.c_str(), &st) == 0 && st.st_size >= 48000 * 8) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the recorder took less than a second within 20 s; see " + dir_ + "/parec.log";
  return false;
}

void PulseServer::StopRecording() { End(recorder_, SIGTERM); }

ClientEnvironment::ClientEnvironment(const PulseServer& server) {
  for (const std::string& entry : server.ClientEnv()) {
    const std::string name = entry.substr(0, entry.find('='));
    const char* before = getenv(name.c_str());
    saved_.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
  }
  const char* named = getenv("RAVOZEZUZ_AUDIO");
  saved_.push_back({"RAVOZEZUZ_AUDIO", named ? std::optional<std::string>(named) : std::nullopt});
  unsetenv("RAVOZEZUZ_AUDIO");
}

ClientEnvironment::~ClientEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace pulse_test
