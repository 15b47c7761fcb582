#pragma once
// Memory for Bullet that steady frames reuse instead of asking the C allocator for.
//
// Bullet allocates and frees as a world runs: broadphase tree nodes as colliders move between its
// static and moving sets, contact manifolds and collision algorithms as pairs come and go, and the
// arrays of its pair cache, solver and islands whenever they first reach a new size. `BlockPool`
// serves such requests from power-of-two size classes and keeps every freed block on its class's
// free list, so a world that repeats what it did before reuses blocks. Each block is one C
// allocation of its own (a refill, counted by any allocation counter when it happens); blocks go
// back to the system only when the pool stops keeping them. A class that runs empty while keeping
// is refilled by a run of blocks made one after another (half as many as it has in use, at least a
// few), so that Bullet objects made one after another (the collision objects of a scene's colliders)
// lie close together in memory, as they would in one array: Bullet's step walks every collision object.
//
// `install_bullet_pool` routes Bullet's allocator through one process-wide pool; each physics
// world holds it (`hold_bullet_pool`) while it lives, and when the last world lets go the free
// blocks are released. Bullet runs on the main thread only (the asynchronous scene loader parses on
// a worker but builds objects on the main thread), so the pool takes no lock; debug builds check that
// every call comes from the thread that first held the pool.
#include <array>
#include <cstddef>

namespace engine {

/// Size-classed blocks with free lists that keep freed blocks for reuse while the pool is keeping.
class BlockPool {
 public:
  /// Alignment of every pooled block; requests for more go straight to the C allocator.
  static constexpr std::size_t kAlignment = 16;
  /// Smallest and largest class sizes; larger requests go straight to the C allocator.
  static constexpr std::size_t kSmallestClass = 16;
  static constexpr std::size_t kLargestClass = std::size_t{1} << 20;
  static constexpr std::size_t kClasses = 17;  // 16 B ... 1 MiB
  /// Fewest blocks an empty class is refilled with, and the largest class refilled by runs (larger
  /// ones are refilled one block at a time).
  static constexpr std::size_t kShortestRun = 8;
  static constexpr std::size_t kLargestRunClass = 16384;

  BlockPool() = default;
  /// Returns the free blocks to the system; every block must have come back before.
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  /// A block of at least `size` bytes aligned to `alignment` (a power of two), or null when the
  /// system has no memory. Taken from its class's free list, which is refilled by a run when empty.
  void* allocate(std::size_t size, std::size_t alignment = kAlignment);
  /// Returns a block of this pool (null is ignored): onto its free list while keeping, else to the system.
  void deallocate(void* block);

  /// While keeping (the default), freed blocks stay on the free lists; switching it off releases them.
  void set_keeping(bool keeping);
  bool keeping() const { return keeping_; }
  /// Makes sure the class serving `size` holds at least `count` free blocks (false when memory ran out).
  bool reserve(std::size_t size, std::size_t count);
  /// Returns every free block to the system.
  void release_free();

  /// Per size class: blocks handed out now, free blocks held, C allocations made for it so far.
  struct ClassStats {
    std::size_t size = 0, in_use = 0, free = 0, refills = 0;
  };
  /// The class serving requests of `size` bytes (the last class's stats for larger sizes).
  ClassStats stats(std::size_t size) const;
  /// C allocations made so far (refills and requests served straight from the C allocator).
  std::size_t system_allocations() const { return system_allocations_; }
  /// Free blocks held in all classes.
  std::size_t free_blocks() const;

 private:
  struct Class {
    void* head = nullptr;  // free blocks, linked through their first bytes
    std::size_t in_use = 0, free = 0, refills = 0;
  };
  static std::size_t class_of(std::size_t size);
  /// Blocks an empty class of `in_use` blocks in use is refilled with.
  static std::size_t run_for(std::size_t index, std::size_t in_use);
  void* refill(std::size_t index);
  bool reserve_class(std::size_t index, std::size_t count);
  void check_thread() const;

  std::array<Class, kClasses> classes_{};
  std::size_t system_allocations_ = 0;
  bool keeping_ = true;
};

/// Routes Bullet's allocations through the process-wide pool (once; later calls do nothing). Must
/// run before Bullet allocates anything that it frees afterwards; physics worlds call it first.
void install_bullet_pool();
/// The process-wide pool behind Bullet's allocations.
BlockPool& bullet_pool();
/// A physics world begins: the pool keeps freed blocks, and its classes are topped up to their reserve.
void hold_bullet_pool();
/// A physics world ends: when it was the last, the pool stops keeping and returns its free blocks.
void let_go_bullet_pool();
/// Makes sure each size class holds the free blocks steady frames may need beyond what the world holds
/// now; when one is short of that, every class is topped up well beyond it, with room for objects that
/// join later, so that the next joins take no refill (call where allocating is fine: when a scene's
/// objects have joined).
void warm_bullet_pool();

}  // namespace engine
