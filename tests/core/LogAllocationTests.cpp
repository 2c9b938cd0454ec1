// Counts the allocations of this program's threads, so that a test can show that a log line costs
// none once the logging thread's buffers are in use.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "core/LogTestSupport.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class LogAllocation : public VeskTesting::LogTest {
 protected:
  // Allocations made on this thread by `body`.
  template <typename Body>
  static std::size_t allocationsOf(Body body) {
    allocations = 0;
    counting = true;
    body();
    counting = false;
    return allocations;
  }
};

}  // namespace

TEST_F(LogAllocation, ALineWithoutMetadataAllocatesNothingOnceTheThreadHasLogged) {
  VeskPlatform::OSLog::setObserver(nullptr);  // the test's observer copies every entry
  VeskAPI::VeskLogger::initHandlers();
  const auto& logger = VeskAPI::VeskLogger::login();
  const std::string text = "a message given as a text, longer than a short string";
  const char* chars = "a message given as characters, longer than a short string";
  VeskAPI::info(logger, chars);  // creates the logger, the log file and this thread's buffers

  EXPECT_EQ(allocationsOf([&] {
              VeskAPI::info(logger, chars);
              VeskAPI::warning(logger, text);
              VeskAPI::error(logger, std::string_view(chars));
            }),
            0u);
  EXPECT_EQ(fileLines(logPath()).size(), 4u);
}
