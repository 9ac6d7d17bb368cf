#include "thread_start_faults.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> armed{false};
std::atomic<int> allowed_left{0};
std::atomic<int> refused_count{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// The program's own definition comes first in symbol lookup, so the C++ runtime's thread
// starts arrive here too.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const auto real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (armed.load() && allowed_left.fetch_sub(1) <= 0) {
    refused_count.fetch_add(1);
    return EAGAIN;
  }
  return real(thread, attr, start, arg);
}

namespace vorn::test {

RefuseThreadStarts::RefuseThreadStarts(int allowed) {
  allowed_left.store(allowed);
  refused_count.store(0);
  armed.store(true);
}

RefuseThreadStarts::~RefuseThreadStarts() { armed.store(false); }

int RefuseThreadStarts::refused() const { return refused_count.load(); }

}  // namespace vorn::test
