// Stack samples by real-time signal (see freeze_stack.h).
#include "diag/freeze_stack.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diag/diag_host.h"
#include "diag/diag_out.h"
#include "diag/freeze_heartbeat.h"

static constexpr int STACK_WAIT_MS = 20, STACK_SKIP = 2;  // the handler and the signal trampoline

struct StackSlot {
  std::atomic<uint64_t> gen;
  int count;
  void* pcs[int(FREEZE_STACK_FRAMES) + STACK_SKIP];
};

static StackSlot s_slot;
static std::atomic<uint64_t> s_request{0};
static sem_t s_sem;
static pid_t s_tid = 0;
static int s_sig = 0;
static std::atomic<bool> s_ready{false};

static void on_sample_signal(int, siginfo_t*, void*) {
  const int saved = errno;
  const uint64_t gen = s_request.load(std::memory_order_acquire);
  if (gen && s_slot.gen.load(std::memory_order_relaxed) != gen) {
    s_slot.count = backtrace(s_slot.pcs, int(FREEZE_STACK_FRAMES) + STACK_SKIP);
    s_slot.gen.store(gen, std::memory_order_release);
    sem_post(&s_sem);
  }
  errno = saved;
}

bool freeze_stack_prepare() {
  if (s_ready.load()) return true;
  diag_host_prepare();  // loads the unwinder outside the handler
  if (sem_init(&s_sem, 0, 0) != 0) return false;
  s_sig = SIGRTMIN + 3;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_sample_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  if (sigaction(s_sig, &sa, nullptr) != 0) return false;
  s_tid = pid_t(syscall(SYS_gettid));
  s_ready.store(true);
  return true;
}

bool freeze_stack_available() { return s_ready.load(); }

int freeze_stack_sample(void** pcs, int max) {
  if (!s_ready.load() || pid_t(syscall(SYS_gettid)) == s_tid) return 0;
  while (sem_trywait(&s_sem) == 0) {}  // a late post of an earlier sample
  const uint64_t gen = s_request.fetch_add(1) + 1;
  if (syscall(SYS_tgkill, getpid(), s_tid, s_sig) != 0) return 0;
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += long(STACK_WAIT_MS) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_timedwait(&s_sem, &until) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (s_slot.gen.load(std::memory_order_acquire) == gen) {
      int n = s_slot.count - STACK_SKIP;
      if (n <= 0) return 0;
      if (n > max) n = max;
      std::memcpy(pcs, s_slot.pcs + STACK_SKIP, sizeof(void*) * size_t(n));
      return n;
    }
  }
  return 0;
}

// Symbol text for JSON: quotes, backslashes and control characters become
// underscores, the name is cut to 510 characters.
static void put_symbol(DiagOut& o, const char* name) {
  char buf[511];
  size_t n = 0;
  for (; name[n] && n < 510; ++n) {
    unsigned char c = static_cast<unsigned char>(name[n]);
    buf[n] = (c < 0x20 || c == '"' || c == '\\') ? '_' : char(c);
  }
  buf[n] = 0;
  o.put(buf);
}

void freeze_stack_sample_json(DiagOut& o) {
  void* pcs[FREEZE_STACK_FRAMES];
  const int n = freeze_stack_sample(pcs, FREEZE_STACK_FRAMES);
  o.put("[");
  for (int i = 0; i < n; ++i) {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]);
    o.kv_u64(i ? ",{\"depth\":" : "{\"depth\":", uint64_t(i));
    o.put(",\"addr\":\"0x");
    o.put_hex(pc, 16);
    o.put("\"");
    DiagHostSymbol sym = {};
    // Return addresses point after the call; look up the call itself.
    const void* at = reinterpret_cast<const void*>(i ? pc - 1 : pc);
    if (diag_host_symbolize(at, &sym)) {
      if (sym.name) {
        int status = 0;
        char* dem = abi::__cxa_demangle(sym.name, nullptr, nullptr, &status);
        o.put(",\"symbol\":\"");
        put_symbol(o, status == 0 && dem ? dem : sym.name);
        std::free(dem);
        o.kv_u64("\",\"displacement\":", pc - sym.sym_addr);
      }
      if (sym.module && sym.module[0]) {
        o.put(",\"module\":\"");
        put_symbol(o, sym.module);
        o.put("\",\"rva\":\"0x");
        o.put_hex(pc - sym.base, 0);
        o.put("\"");
      }
    }
    o.put("}");
  }
  o.put("]");
}
