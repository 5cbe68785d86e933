/*
 * Runs a private PostgreSQL server as a child process and talks to it through psql. Construction
 * checks for the programs, gives the folder to the server's user when run as root, and enters
 * Start, which runs initdb once and then tries up to three ports until a query succeeds. The query
 * methods and Stop rely on the port and process id kept there. Both children write to one log,
 * whose text goes into the exception when startup fails.
 */
#include "support/PostgresCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Subprocess.h"

namespace quarvel::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Serves as both the user id and the group id.
constexpr uid_t kNobody = 65534;

// A port of 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 here, which makes the kernel choose a free port; getsockname then reads
  // back which one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Starts `argv` as the server's user ("nobody" when this process is root),
// its output appended to `log`. With `dieWithUs` the child is killed when
// this process ends, however it ends (SIGQUIT: the server's immediate
// shutdown, which still removes its shared memory).
pid_t StartAsServerUser(const std::vector<std::string>& argv, const std::string& log,
                        bool dieWithUs) {
  // execv wants mutable strings, hence the copy. It is built before the fork so that the child
  // need not allocate, as another thread may have held the heap's lock at that moment.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(126);
    // After the change of user, which clears the death signal.
    if (dieWithUs && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) {
      _exit(125);
    }
    // Opened after the change of user, so a new log belongs to the server's user. Appending keeps
    // initdb's output when the server starts later.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execv(pointers[0], pointers.data());
    // Reached only when execv fails. _exit skips the exit handlers and static destructors
    // inherited from the parent, which must not run a second time in the child.
    _exit(127);
  }
  return pid;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string PostgresCluster::BinDir() {
  // The override is returned as given, without looking for the programs in it.
  if (const char* dir = std::getenv("QUARVEL_PG_BINDIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  // The server's programs lie in a folder per major version; the newest.
  std::vector<std::filesystem::path> found;
  // With an error code a missing folder gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    if (std::filesystem::exists(entry.path() / "bin" / "initdb") &&
        std::filesystem::exists(entry.path() / "bin" / "postgres")) {
      found.push_back(entry.path() / "bin");
    }
  }
  if (found.empty()) return "";
  // Compares the version folder above bin as a number: 9.6 reads as 9 and sorts before 15, whereas
  // as text it would come after it.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::atoi(a.parent_path().filename().c_str()) <
           std::atoi(b.parent_path().filename().c_str());
  });
  return found.back().string();
}

PostgresCluster::PostgresCluster(Options options) {
  if (BinDir().empty()) throw std::runtime_error("the PostgreSQL server is not installed");
  if (::geteuid() == 0 && ::chown(folder_.path().c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("cannot hand the cluster's folder to nobody");
  }
  Start(options.durable);
}

PostgresCluster::~PostgresCluster() {
  Stop();
}

void PostgresCluster::Start(bool durable) {
  const std::string bin = BinDir();
  const std::string data = (folder_ / "data").string();
  const std::string log = (folder_ / "server.log").string();
  const std::string pwfile = (folder_ / "pw").string();
  folder_.Write("pw", std::string(kPassword) + "\n");
  // initdb runs as nobody and has to read this file, which root has just written.
  if (::geteuid() == 0) (void)!::chown(pwfile.c_str(), kNobody, kNobody);
  const pid_t init =
      StartAsServerUser({bin + "/initdb", "-D", data, "-U", kUser, "--pwfile=" + pwfile,
                         "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
                        log, true);
  if (WaitUntil(init, SteadyClock::now() + std::chrono::minutes(2)) != 0) {
    throw std::runtime_error("initdb failed: " + ReadText(log));
  }
  // The empty socket directory setting turns Unix sockets off, leaving TCP on the loopback address
  // as the one way in.
  std::vector<std::string> settings = {"listen_addresses=127.0.0.1",
                                       "unix_socket_directories=", "max_connections=20",
                                       "shared_buffers=32MB"};
  if (!durable) settings.insert(settings.end(), {"fsync=off", "synchronous_commit=off"});
  // A port taken by someone else between the probe and the start: try
  // another one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> argv = {bin + "/postgres", "-D", data, "-p", std::to_string(port_)};
    for (const std::string& s : settings) {
      argv.push_back("-c");
      argv.push_back(s);
    }
    server_ = StartAsServerUser(argv, log, true);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (SteadyClock::now() < deadline) {
      int status = 0;
      // The server ended by itself, for instance because its port was taken. waitpid has reaped
      // it, so the id is forgotten before the system can reuse it, and the next attempt begins
      // with a new port on the same data folder.
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        break;
      }
      try {
        // A query that succeeds shows that the server accepts logins, which a running process
        // alone does not. Until then Psql throws and the loop tries again.
        Psql("SELECT 1");
        return;
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // Ends a server that ran but gave no answer within 60 seconds; does nothing when the server
    // has already exited.
    Stop();
  }
  throw std::runtime_error("the PostgreSQL server did not start: " + ReadText(log));
}

void PostgresCluster::Stop() noexcept {
  // The check also protects the kill below: an id of -1 would signal every process this user may
  // signal, and 0 the whole process group.
  if (server_ <= 0) return;
  // A fast shutdown; killed when it takes too long.
  ::kill(server_, SIGINT);
  WaitUntil(server_, SteadyClock::now() + std::chrono::seconds(30));
  server_ = -1;
}

std::string PostgresCluster::Psql(const std::string& sql, const std::string& database) const {
  // -X ignores the user's psqlrc, which could change the output. The password travels in the
  // environment, so psql does not prompt, and the connect timeout keeps one hanging try from using
  // up Start's deadline.
  const ToolRun run = RunTool(BinDir() + "/psql",
                              {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                               "-p", std::to_string(port_), "-U", kUser, "-d", database, "-c", sql},
                              "", {{}, {{"PGPASSWORD", kPassword}, {"PGCONNECT_TIMEOUT", "5"}}});
  if (run.status != 0) throw std::runtime_error("psql failed: " + run.err);
  return run.out;
}

std::string PostgresCluster::PsqlFile(const std::string& script,
                                      const std::string& database) const {
  const ToolRun run =
      RunTool(BinDir() + "/psql",
              {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
               std::to_string(port_), "-U", kUser, "-d", database, "-f", script},
              "", {{}, {{"PGPASSWORD", kPassword}}, std::chrono::minutes(10)});
  // ON_ERROR_STOP matters here: without it psql would run on past a failed statement of the script
  // and still exit with 0.
  if (run.status != 0) throw std::runtime_error("psql failed: " + run.err);
  return run.out;
}

void PostgresCluster::CreateDatabase(const std::string& name) const {
  // The quotes keep the name's case: Foo stays Foo instead of being folded to foo.
  Psql("CREATE DATABASE \"" + name + "\"");
}

PostgresCluster* PostgresCluster::Shared(std::string& why) {
  static std::unique_ptr<PostgresCluster> cluster;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failure is remembered too and later callers get the same reason
    // at once instead of waiting through another start.
    tried = true;
    if (BinDir().empty()) {
      failure = "the PostgreSQL server is not installed (postgresql-15, see scripts/setup.sh)";
    } else {
      try {
        cluster = std::make_unique<PostgresCluster>();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
  }
  // Overwritten on success as well, with an empty string.
  why = failure;
  return cluster.get();
}

}  // namespace quarvel::testing
