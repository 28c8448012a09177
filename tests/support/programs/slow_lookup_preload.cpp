// Preloaded (LD_PRELOAD) into a program a test starts, it stands for a resolver whose replies are lost:
// every `getaddrinfo` takes 5 s, then answers what needs no DNS server (a numeric address) and fails
// a host name as a lookup that found nothing does. When TALVORO_SLOW_LOOKUP_MARKS names a file, each
// lookup adds a line to it as it begins, so that the test knows one is under way. It asks no DNS
// server, so the test depends on no machine's resolver.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

constexpr time_t kLookupSeconds = 5;

// Read as the library is loaded, before the program starts any thread.
const char* marks_file = nullptr;

__attribute__((constructor)) void read_settings() { marks_file = std::getenv("TALVORO_SLOW_LOOKUP_MARKS"); }

void mark_lookup_begun() {
  if (marks_file == nullptr) {
    return;
  }
  const int fd = ::open(marks_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  constexpr char kLine[] = "lookup\n";
  (void)!::write(fd, kLine, sizeof kLine - 1);
  ::close(fd);
}

void sleep_whole(timespec left) {
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Getaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Getaddrinfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  mark_lookup_begun();
  sleep_whole(timespec{kLookupSeconds, 0});
  if (real == nullptr) {
    return EAI_FAIL;
  }
  addrinfo numeric{};
  if (hints != nullptr) {
    numeric = *hints;
  }
  numeric.ai_flags |= AI_NUMERICHOST;
  return real(node, service, &numeric, result);
}
