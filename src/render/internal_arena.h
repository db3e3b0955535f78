// The memory of one conversion. cmark-gfm allocates every node and buffer
// of a document on its own and frees them one by one: a third of the time of
// converting a long document went to malloc and free. A parser may be given
// an allocator of its own, though one without a pointer of context; so an
// Arena, while it lives, is the allocator of whatever cmark-gfm does on its
// thread. It hands out memory from large blocks and gives it all back at once
// when it ends, so a document parsed with it is never freed node by node.
#pragma once

#include <cstddef>
#include <vector>

struct cmark_mem;

namespace twk {

class Arena {
 public:
  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // The allocator to give cmark-gfm, good on this thread while the arena
  // lives. What it hands out is zeroed, as calloc's is.
  cmark_mem* allocator() const;

  void* allocate(std::size_t size);
  void* reallocate(void* p, std::size_t size);
  void release(void* p);

 private:
  struct Header;
  void* allocateLarge(std::size_t size);
  void newBlock(std::size_t atLeast);

  Arena* outer_;
  std::vector<void*> blocks_;
  // Allocations too large for a block, each from the system on its own, so
  // that a growing buffer moves at most once per doubling and a released
  // one goes back at once. Null once released.
  std::vector<void*> large_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t blockSize_;
  Header* last_ = nullptr;  // the latest allocation from a block, which may grow in place
};

}  // namespace twk
