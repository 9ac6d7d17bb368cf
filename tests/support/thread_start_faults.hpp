#pragma once

// Lets a test make the operating system refuse to start threads, as it does when a process
// hits its thread or memory limits. Linking thread_start_faults.cpp into a test program puts
// a wrapper around pthread_create that passes through to the real one until armed.

namespace vorn::test {

// While alive, the first `allowed` thread starts succeed and every later one fails with EAGAIN.
class RefuseThreadStarts {
 public:
  explicit RefuseThreadStarts(int allowed);
  RefuseThreadStarts(const RefuseThreadStarts&) = delete;
  RefuseThreadStarts& operator=(const RefuseThreadStarts&) = delete;
  ~RefuseThreadStarts();

  // Thread starts refused so far.
  [[nodiscard]] int refused() const;
};

}  // namespace vorn::test
