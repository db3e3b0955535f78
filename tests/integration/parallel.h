// Clients run at the same moment, for the concurrent cases.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace twk::test {

// Runs `client(0)` … `client(n - 1)` on threads of their own at once and
// waits for all of them. A client that throws (a connection refused or cut
// because the server died) fails the test instead of ending the process.
inline void inParallel(int n, const std::function<void(int)>& client) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&client, i] {
      try {
        client(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << i << ": " << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace twk::test
