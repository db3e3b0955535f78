#include "render/internal_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <cmark-gfm.h>

namespace twk {

// Before each allocation: its size, and for a large one its place in
// large_ plus one. What follows it is aligned for any type.
struct alignas(std::max_align_t) Arena::Header {
  std::size_t size;
  std::size_t large;
};

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
// Far above what cmark-gfm asks for (it stops at 1 GiB a buffer), and far
// enough below the largest size that adding a header cannot overflow.
constexpr std::size_t kLargestAllocation = SIZE_MAX / 4;
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestBlock = std::size_t{4} << 20;
constexpr std::size_t kLarge = std::size_t{32} << 10;

// Under AddressSanitizer every allocation comes from the system on its own,
// so that its checks still see the bounds and the lifetime of each buffer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kEachOnItsOwn = true;
#elif defined(__has_feature)
constexpr bool kEachOnItsOwn = __has_feature(address_sanitizer);
#else
constexpr bool kEachOnItsOwn = false;
#endif

thread_local Arena* current = nullptr;

// As cmark-gfm's own allocator does: a parse has no way to report it.
[[noreturn]] void outOfMemory() {
  std::fputs("[cmark] no memory left for a document, aborting\n", stderr);
  std::abort();
}

std::size_t rounded(std::size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

void* arenaCalloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > kLargestAllocation / size) outOfMemory();
  return current->allocate(count * size);
}
void* arenaRealloc(void* p, std::size_t size) {
  if (size > kLargestAllocation) outOfMemory();
  return current->reallocate(p, size);
}
void arenaFree(void* p) { current->release(p); }

cmark_mem arenaAllocator = {arenaCalloc, arenaRealloc, arenaFree};

}  // namespace

Arena::Arena() : outer_(std::exchange(current, this)), blockSize_(kFirstBlock / 2) {}

Arena::~Arena() {
  for (void* block : blocks_) std::free(block);
  for (void* large : large_) std::free(large);
  current = outer_;
}

cmark_mem* Arena::allocator() const { return &arenaAllocator; }

void* Arena::allocate(std::size_t size) {
  if (size > kLarge || kEachOnItsOwn) return allocateLarge(size);
  const std::size_t total = sizeof(Header) + rounded(size);
  if (static_cast<std::size_t>(end_ - next_) < total) newBlock(total);
  last_ = new (next_) Header{size, 0};
  next_ += total;
  return last_ + 1;
}

void* Arena::allocateLarge(std::size_t size) {
  void* raw = std::calloc(1, sizeof(Header) + size);
  if (!raw) outOfMemory();
  large_.push_back(raw);
  return new (raw) Header{size, large_.size()} + 1;
}

void Arena::newBlock(std::size_t atLeast) {
  if (blockSize_ < kLargestBlock) blockSize_ *= 2;
  const std::size_t size = std::max(blockSize_, atLeast);
  // Fresh memory from calloc is zero, and nothing in a block is handed out
  // twice, so every allocation is zeroed without a memset.
  void* block = std::calloc(1, size);
  if (!block) outOfMemory();
  blocks_.push_back(block);
  next_ = static_cast<std::byte*>(block);
  end_ = next_ + size;
}

void* Arena::reallocate(void* p, std::size_t size) {
  if (!p) return allocate(size);
  Header* header = static_cast<Header*>(p) - 1;
  if (header->large) {
    void*& raw = large_[header->large - 1];
    void* moved = std::realloc(raw, sizeof(Header) + size);
    if (!moved) outOfMemory();
    raw = moved;
    header = static_cast<Header*>(moved);
    header->size = size;
    return header + 1;
  }
  if (size <= header->size) return p;
  auto* start = reinterpret_cast<std::byte*>(header);
  if (header == last_ && size <= kLarge &&
      sizeof(Header) + rounded(size) <= static_cast<std::size_t>(end_ - start)) {
    next_ = start + sizeof(Header) + rounded(size);
    header->size = size;
    return p;
  }
  void* moved = allocate(size);
  std::memcpy(moved, p, header->size);
  return moved;
}

void Arena::release(void* p) {
  if (!p) return;
  Header* header = static_cast<Header*>(p) - 1;
  if (!header->large) return;
  void*& raw = large_[header->large - 1];
  std::free(raw);
  raw = nullptr;
}

}  // namespace twk
