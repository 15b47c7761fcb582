#include "engine/physics/bullet_pool.h"

#include <LinearMath/btAlignedAllocator.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace engine {

namespace {

/// Sits just before every block handed out: where the C allocation starts and which class it is.
struct alignas(BlockPool::kAlignment) Header {
  void* base;          // start of the C allocation
  std::uint32_t cls;   // size class, or kDirect for a block straight from the C allocator
  std::uint32_t mark;  // kMark: catches blocks that are not the pool's
};
static_assert(sizeof(Header) == BlockPool::kAlignment);
constexpr std::uint32_t kDirect = 0xffffffffu;
constexpr std::uint32_t kMark = 0x706f6f6cu;

constexpr std::size_t class_size(std::size_t index) { return BlockPool::kSmallestClass << index; }
static_assert(class_size(BlockPool::kClasses - 1) == BlockPool::kLargestClass);

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

/// A block straight from the C allocator, aligned to `alignment`, its header just before it.
void* allocate_direct(std::size_t size, std::size_t alignment) {
  std::size_t lead = alignment < sizeof(Header) ? sizeof(Header) : alignment;
  if (size > SIZE_MAX - lead) return nullptr;
  void* base = nullptr;
  if (posix_memalign(&base, lead, lead + size) != 0) return nullptr;
  void* block = static_cast<char*>(base) + lead;
  *header_of(block) = Header{base, kDirect, kMark};
  return block;
}

}  // namespace

BlockPool::~BlockPool() { release_free(); }

std::size_t BlockPool::class_of(std::size_t size) {
  if (size <= kSmallestClass) return 0;
  return static_cast<std::size_t>(std::bit_width(size - 1)) - 4;  // 17..32 -> 1, 33..64 -> 2, ...
}

void BlockPool::check_thread() const {
#ifndef NDEBUG
  // Bullet runs on the main thread only: a second thread here would race on the free lists.
  static const std::thread::id owner = std::this_thread::get_id();
  assert(owner == std::this_thread::get_id() && "Bullet's memory used from a second thread");
#endif
}

void* BlockPool::refill(std::size_t index) {
  // Aligned explicitly: malloc's own alignment is 8 on some targets (WebAssembly); where it is 16
  // (glibc's) this is malloc's own fast path.
  void* base = nullptr;
  if (posix_memalign(&base, kAlignment, sizeof(Header) + class_size(index)) != 0) return nullptr;
  ++system_allocations_;
  ++classes_[index].refills;
  void* block = static_cast<Header*>(base) + 1;
  *header_of(block) = Header{base, static_cast<std::uint32_t>(index), kMark};
  return block;
}

void* BlockPool::allocate(std::size_t size, std::size_t alignment) {
  check_thread();
  if (size > kLargestClass || alignment > kAlignment) {
    void* block = allocate_direct(size, alignment);
    if (block) ++system_allocations_;
    return block;
  }
  std::size_t index = class_of(size);
  Class& c = classes_[index];
  if (!c.head) reserve_class(index, keeping_ ? run_for(index, c.in_use) : 1);  // a pool not keeping holds no spare blocks
  void* block = c.head;
  if (!block) return nullptr;
  c.head = *static_cast<void**>(block);
  --c.free;
  ++c.in_use;
  return block;
}

std::size_t BlockPool::run_for(std::size_t index, std::size_t in_use) {
  if (class_size(index) > kLargestRunClass) return 1;
  return std::max<std::size_t>(kShortestRun, in_use / 2);
}

void BlockPool::deallocate(void* block) {
  if (!block) return;
  check_thread();
  Header& h = *header_of(block);
  assert(h.mark == kMark && "a block that is not the pool's");
  if (h.cls == kDirect) {
    std::free(h.base);
    return;
  }
  Class& c = classes_[h.cls];
  --c.in_use;
  if (!keeping_) {
    std::free(h.base);
    return;
  }
  *static_cast<void**>(block) = c.head;
  c.head = block;
  ++c.free;
}

void BlockPool::set_keeping(bool keeping) {
  keeping_ = keeping;
  if (!keeping) release_free();
}

bool BlockPool::reserve(std::size_t size, std::size_t count) {
  if (size > kLargestClass) return true;  // served straight from the C allocator
  check_thread();
  return reserve_class(class_of(size), count);
}

bool BlockPool::reserve_class(std::size_t index, std::size_t count) {
  Class& c = classes_[index];
  while (c.free < count) {
    void* block = refill(index);
    if (!block) return false;
    *static_cast<void**>(block) = c.head;
    c.head = block;
    ++c.free;
  }
  return true;
}

void BlockPool::release_free() {
  for (Class& c : classes_) {
    while (void* block = c.head) {
      c.head = *static_cast<void**>(block);
      std::free(header_of(block)->base);
    }
    c.free = 0;
  }
}

BlockPool::ClassStats BlockPool::stats(std::size_t size) const {
  std::size_t index = size > kLargestClass ? kClasses - 1 : class_of(size);
  const Class& c = classes_[index];
  return ClassStats{class_size(index), c.in_use, c.free, c.refills};
}

std::size_t BlockPool::free_blocks() const {
  std::size_t n = 0;
  for (const Class& c : classes_) n += c.free;
  return n;
}

// ---- Bullet's pool ---------------------------------------------------------------------------

namespace {

int g_holders = 0;  // physics worlds alive

void* bullet_allocate_aligned(std::size_t size, int alignment) {
  return bullet_pool().allocate(size, alignment > 0 ? static_cast<std::size_t>(alignment) : BlockPool::kAlignment);
}
void* bullet_allocate(std::size_t size) { return bullet_pool().allocate(size); }
void bullet_free(void* block) { bullet_pool().deallocate(block); }

/// Free blocks a size class keeps beyond its own use when a world is warmed: a quarter more than
/// it holds, plus room for the broadphase nodes, manifolds and algorithms of pairs that come and go
/// (small classes), for arrays of Bullet's solver, islands and pair cache that first appear (middle
/// classes), and for every array in the class below to double once more (all classes).
std::size_t spare_for(std::size_t index) {
  std::size_t size = class_size(index);
  return size <= 1024 ? 64 : size <= 16384 ? 8 : 0;
}
std::size_t reserve_for(std::size_t index, std::size_t in_use, std::size_t in_use_below) {
  return spare_for(index) + in_use / 4 + in_use_below;
}
/// What a class is topped up to once the pool is short: the reserve, plus room for what joins the world
/// later on (the spare and the class below's blocks once more, and half as much again as it holds), so
/// that objects switched on during play (passengers at a stop) take blocks made when the scene was built.
std::size_t top_up_for(std::size_t index, std::size_t in_use, std::size_t in_use_below) {
  return reserve_for(index, in_use, in_use_below) + spare_for(index) + in_use / 2 + in_use_below;
}

}  // namespace

BlockPool& bullet_pool() {
  // Never destroyed: blocks Bullet still holds at exit are returned to it after every static has gone.
  static BlockPool* pool = new BlockPool;
  return *pool;
}

void install_bullet_pool() {
  static const bool installed = [] {
    bullet_pool().set_keeping(false);  // keeps blocks only while a world holds it
    btAlignedAllocSetCustomAligned(&bullet_allocate_aligned, &bullet_free);
    // Bullet's own aligned allocator (replaced above) is the only user of the plain pair; set it
    // too so that no path of the library reaches the C allocator around the pool.
    btAlignedAllocSetCustom(&bullet_allocate, &bullet_free);
    return true;
  }();
  (void)installed;
}

namespace {
// Before main: nothing Bullet allocates may be freed through a different allocator than made it.
[[maybe_unused]] const bool g_installed_at_start = (install_bullet_pool(), true);
}  // namespace

void hold_bullet_pool() {
  install_bullet_pool();
  if (g_holders++ == 0) bullet_pool().set_keeping(true);
  warm_bullet_pool();
}

void let_go_bullet_pool() {
  assert(g_holders > 0);
  if (g_holders > 0 && --g_holders == 0) bullet_pool().set_keeping(false);
}

void warm_bullet_pool() {
  BlockPool& pool = bullet_pool();
  if (!pool.keeping()) return;
  // Classes in use and in use in the class below, as of now.
  std::array<std::size_t, BlockPool::kClasses> in_use{}, below{};
  bool short_of_blocks = false;
  for (std::size_t i = 0; i < BlockPool::kClasses; ++i) {
    const BlockPool::ClassStats stats = pool.stats(class_size(i));
    in_use[i] = stats.in_use;
    below[i] = i > 0 ? in_use[i - 1] : 0;
    short_of_blocks = short_of_blocks || stats.free < reserve_for(i, in_use[i], below[i]);
  }
  // One class short tops every class up (a scene that joined needs all of them), well beyond the
  // reserve, so that what joins later in play takes blocks made now.
  if (!short_of_blocks) return;
  for (std::size_t i = 0; i < BlockPool::kClasses; ++i) pool.reserve(class_size(i), top_up_for(i, in_use[i], below[i]));
}

}  // namespace engine
