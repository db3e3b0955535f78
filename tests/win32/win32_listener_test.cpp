// The listener on Windows claims its port for itself alone: with the
// system's SO_REUSEADDR a second server could share a port in use and split
// the connections, instead of falling back to a free one.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "http/listener.h"

namespace twk {
namespace {

bool socketOption(std::uintptr_t socket, int name) {
  BOOL value = FALSE;
  int size = sizeof value;
  EXPECT_EQ(getsockopt(SOCKET(socket), SOL_SOCKET, name, reinterpret_cast<char*>(&value), &size),
            0);
  return value != FALSE;
}

TEST(Listener, ClaimsItsPortForItselfAlone) {
  auto first = Listener::bind(0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(socketOption((*first)->socket(), SO_EXCLUSIVEADDRUSE));
  EXPECT_FALSE(socketOption((*first)->socket(), SO_REUSEADDR));
  EXPECT_FALSE(Listener::bind((*first)->port()));
}

}  // namespace
}  // namespace twk
