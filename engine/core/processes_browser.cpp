// A web page starts no programs: the C library of the browser build has no posix_spawnp, so this
// one answers as a system without the program would (spawn_detached then logs and returns false).
#include <spawn.h>

#include <cerrno>

extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]) {
  return ENOSYS;
}
