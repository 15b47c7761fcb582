#pragma once
// The audible device: SDL_mixer on SDL's audio subsystem.
#include <filesystem>
#include <memory>
#include <string>

#include "engine/audio/audio.h"

namespace engine {

/// Opens the sound device (SDL audio at 44.1 kHz, 16-bit stereo) and loads every clip of `clips` that
/// names a file under `assets`. Null, with the reason in `why`, when there is no device (no audio
/// driver, a machine without sound). A clip whose file cannot be read is named in one warning and
/// stays silent. Sounds are busy while SDL_mixer plays them; looping sounds follow their pitch.
std::unique_ptr<AudioDevice> open_sdl_audio(const AudioClips& clips, const std::filesystem::path& assets, std::string& why);

}  // namespace engine
