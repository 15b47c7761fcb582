#pragma once
// Whole files in and out. Reading the files the game is given (scenes, templates, settings, input
// scripts, clip lists): only regular files, never more than a limit, without blocking on a FIFO or
// reading a device without end. Writing the files it makes (screenshots): every write and the
// close checked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

/// The limit of a content file (scenes, templates, settings, clip lists) unless the setting
/// "max_file_bytes" gives another: 8 MiB, the size of the largest content bundle.
inline constexpr std::uintmax_t kDefaultFileLimit = std::uintmax_t{8} << 20;

/// The limit of a content file: kDefaultFileLimit until the settings give "max_file_bytes".
std::uintmax_t content_file_limit();
/// Sets the limit of a content file (the settings do as they load); 0 restores kDefaultFileLimit.
void set_content_file_limit(std::uintmax_t bytes);

/// Reads a whole file of at most `limit` bytes into `text`. False with `error` ("PATH: why") when it
/// is missing or unreadable, a folder, a FIFO, a device or a socket, or larger than the limit. A
/// FIFO is refused at once: the file is opened without waiting for a writer.
bool read_text_file(const std::filesystem::path& path, std::string& text, std::string& error,
                    std::uintmax_t limit = content_file_limit());

/// Writes `bytes` to `path`, replacing it. False with `error` ("PATH: why") when a write or the
/// close fails (a full disk, a folder that cannot be written).
bool write_file(const std::filesystem::path& path, std::string_view bytes, std::string& error);

}  // namespace engine
