/*
 * Owns the game's sound: synthesized tones in the effect slots, one streamed song for a run and
 * one looping song preview. Load must run before PlaySlot does anything, and ApplySfxPack rebuilds
 * the tones before it lays pack files over them. Run music follows the simulation's song clock
 * through SeekForSimulation and UpdateMusic, with musicTime keeping the last clock seen so that a
 * jump back can be detected. Volumes and rate are stored even when nothing is loaded, and the
 * later loads apply them. Streams play only while their Update call runs each frame.
 */
#include "ui/AudioManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include "charts/FileBytes.h"
#include "charts/TextParse.h"
#include "engine/GameSimulation.h"

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Tones

const std::array<ToneSpec, kSfxSlotCount> kSfxTones = {{
    {740.0f, 0.04f, 0.16f, 160.0f},    // Ui
    {260.0f, 0.18f, 0.26f, 420.0f},    // Start
    {1480.0f, 0.052f, 0.22f, 320.0f},  // Marvelous
    {1120.0f, 0.056f, 0.21f, 220.0f},  // Perfect
    {840.0f, 0.06f, 0.20f, 150.0f},    // Great
    {620.0f, 0.068f, 0.18f, 90.0f},    // Good
    {280.0f, 0.075f, 0.20f, -80.0f},   // Bad
    {120.0f, 0.115f, 0.24f, -70.0f},   // Miss
    {420.0f, 0.23f, 0.30f, 620.0f},    // Burst
    {940.0f, 0.038f, 0.15f, -140.0f},  // Tick
    {1460.0f, 0.045f, 0.18f, -220.0f}, // Downbeat
}};

// Frequency sweeps linearly from f0 to f0 + sweep, so Miss goes from 120 Hz to 50 Hz. A second
// partial at 2.01 times the phase adds 0.18 of its level. The envelope rises over the first 8% and
// falls over the last 34%: at t = 0.9 it is 0.1 / 0.34, about 0.29.
std::vector<int16_t> SynthesizeTone(float f0, float seconds, float amplitude, float sweep) {
  // In single precision throughout, as the tones were tuned: 0.04 s gives 1764 frames here, 1763
  // in double.
  int frames = static_cast<int>(seconds * static_cast<float>(kToneSampleRate));
  // A zero or negative length still yields one sample, so the wave is never empty.
  if (frames < 2) frames = 1;
  std::vector<int16_t> samples(static_cast<size_t>(frames));
  const float n = static_cast<float>(frames);
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(kToneSampleRate);
  float phase = 0.0f;
  for (int i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) / n;
    float f = f0 + sweep * t;
    // Written as a negated comparison, this also replaces a NaN frequency with 30 Hz.
    if (!(f > 30.0f)) f = 30.0f;
    phase += f * step;  // before the sample: the first sample is not at phase 0
    const float v = std::sin(phase) + 0.18f * std::sin(2.01f * phase);
    const float envelope = std::min(t / 0.08f, 1.0f) * std::min((1.0f - t) / 0.34f, 1.0f);
    const float s = v * envelope * amplitude;
    int16_t sample = 0;
    if (s > 1.0f) {
      sample = 32767;
    } else if (s < -1.0f) {
      sample = -32767;
    } else {
      sample = static_cast<int16_t>(s * 32767.0f);
    }
    samples[static_cast<size_t>(i)] = sample;
  }
  return samples;
}

// Judgement tones are scaled by both volumes, and the metronome is quieter: with sfx 0.8 and
// judgement 0.5, Perfect plays at 0.4 and Tick at 0.496.
float SfxSlotVolume(int32_t slot, float sfx, float judgement) {
  switch (static_cast<SfxSlot>(slot)) {
    case SfxSlot::Marvelous:
    case SfxSlot::Perfect:
    case SfxSlot::Great:
    case SfxSlot::Good:
    case SfxSlot::Bad:
    case SfxSlot::Miss: return sfx * judgement;
    case SfxSlot::Tick: return 0.62f * sfx;
    case SfxSlot::Downbeat: return 0.72f * sfx;
    default: return sfx;
  }
}

// Empty sounds like a Miss, and any other rating makes no sound.
std::optional<int32_t> JudgementSlot(HitRating rating) {
  switch (rating) {
    case HitRating::Marvelous: return static_cast<int32_t>(SfxSlot::Marvelous);
    case HitRating::Perfect: return static_cast<int32_t>(SfxSlot::Perfect);
    case HitRating::Great: return static_cast<int32_t>(SfxSlot::Great);
    case HitRating::Good: return static_cast<int32_t>(SfxSlot::Good);
    case HitRating::Bad: return static_cast<int32_t>(SfxSlot::Bad);
    case HitRating::Miss:
    case HitRating::Empty: return static_cast<int32_t>(SfxSlot::Miss);
    default: return std::nullopt;
  }
}

// The wave only borrows the local samples, which stay alive until the load returns.
Sound AudioManager::MakeTone(float f0, float seconds, float amplitude, float sweep) {
  std::vector<int16_t> samples = SynthesizeTone(f0, seconds, amplitude, sweep);
  Wave wave{};
  wave.frameCount = static_cast<unsigned int>(samples.size());
  wave.sampleRate = kToneSampleRate;
  wave.sampleSize = 16;
  wave.channels = 1;
  wave.data = samples.data();
  return LoadSoundFromWave(wave);  // copies the samples
}

// Calling Load again does nothing. Slot i gets kSfxTones[i], so the table order must match
// SfxSlot.
void AudioManager::Load() {
  if (soundsLoaded) return;
  for (size_t slot = 0; slot < kSfxTones.size(); ++slot) {
    const ToneSpec& tone = kSfxTones[slot];
    sounds[slot] = MakeTone(tone.f0, tone.seconds, tone.amplitude, tone.sweep);
  }
  soundsLoaded = true;
}

// ---------------------------------------------------------------------------------------------
// Volumes

namespace {

// std::clamp would let NaN through, so NaN maps to silence.
float Clamp01(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// raylib marks a failed load with a null buffer.
bool HasBuffer(const Music& stream) { return stream.stream.buffer != nullptr; }

}  // namespace

void AudioManager::SetVolumes(float music, float sfx, float judgement) {
  musicVolume = Clamp01(music);
  sfxVolume = Clamp01(sfx);
  judgementVolume = Clamp01(judgement);
  if (musicLoaded) SetMusicVolume(this->music, musicVolume);
  // The preview always plays at 55% of the music volume.
  if (previewLoaded) SetMusicVolume(preview, 0.55f * musicVolume);
  if (soundsLoaded) {
    for (int32_t slot = 0; slot < kSfxSlotCount; ++slot) {
      SetSoundVolume(sounds[static_cast<size_t>(slot)], SfxSlotVolume(slot, sfxVolume, judgementVolume));
    }
  }
}

void AudioManager::SetPlaybackRate(float rate) {
  // A NaN rate becomes 1.0, and other rates are held to 0.5 to 2.0. The preview is never pitched.
  playbackRate = std::isnan(rate) ? 1.0f : std::clamp(rate, 0.5f, 2.0f);
  if (musicLoaded) SetMusicPitch(music, playbackRate);
}

// ---------------------------------------------------------------------------------------------
// Run music

void AudioManager::LoadForSimulation(const GameSimulation& simulation) {
  // The preview is dropped first, so run music and a preview never play together.
  UnloadPreview();
  UnloadMusic();
  const fs::path& path = simulation.musicPath();
  // A non-empty refusal or an empty path leaves no music loaded; the refusal text stays for the
  // caller to show.
  musicRefusal = NotRegularFileReason(path);
  if (!musicRefusal.empty() || path.empty()) return;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    musicRefusal = path.filename().string() + " was not found";
    return;
  }
  musicPath = path;
  music = LoadMusicStream(musicPath.c_str());
  musicLoaded = HasBuffer(music);
  if (!musicLoaded) {
    music = Music{};
    musicPath.clear();
    // Without a device nothing plays anyway, and start-up has said so once.
    if (IsAudioDeviceReady()) musicRefusal = path.filename().string() + " could not be read as music";
    return;
  }
  // Looping is turned off, so the song plays once and UpdateMusic decides when it stops.
  music.looping = false;
  SetMusicVolume(music, musicVolume);
  SetMusicPitch(music, playbackRate);
}

void AudioManager::SeekForSimulation(const GameSimulation& simulation) {
  const double t = simulation.songTime;
  // File position is songTime minus the lead-in: at t = 3 with a 1 s lead, the stream seeks to 2
  // s.
  const double lead = simulation.audioLeadIn();
  if (!musicLoaded) {
    musicTime = t;
    return;
  }
  // Music time before the file's start: stopped (raylib would wrap a negative position round).
  if (!(t - lead >= 0.0)) {
    StopMusicStream(music);
    musicPlaying = false;
    musicTime = t;
    return;
  }
  if (!musicPlaying) {
    PlayMusicStream(music);
    musicPlaying = true;
  }
  SeekMusicStream(music, static_cast<float>(t - lead));
  // Recording the seeked time keeps UpdateMusic from taking the seek for a clock that went back.
  musicTime = simulation.songTime;
}

void AudioManager::UpdateMusic(const GameSimulation& simulation, bool live) {
  const double songTime = simulation.songTime;
  if (!musicLoaded) {
    musicTime = songTime;
    return;
  }
  const double chartEnd = simulation.chartEndTime();
  // Music stops when the frame is not live, when the match is not Running, or once the clock
  // passes the chart end by 50 ms.
  if (!live || simulation.matchState != MatchState::Running) {
    StopMusicStream(music);
    musicPlaying = false;
  } else if (chartEnd > 0.0 && songTime > chartEnd + 0.05) {
    StopMusicStream(music);
    musicPlaying = false;
  } else {
    UpdateMusicStream(music);
    bool startTest = !musicPlaying;
    // Up to 0.25 s of backward drift is tolerated; going from musicTime 30 to songTime 0 counts as
    // a restart.
    if (songTime < musicTime - 0.25) {
      // The clock went back (a restart): a stopped stream rewinds to its start.
      StopMusicStream(music);
      musicPlaying = false;
      startTest = true;
    }
    // Nothing seeks here: the stream starts from its beginning at the moment the clock reaches the
    // lead-in, which lines file time 0 up with it.
    if (startTest && songTime >= simulation.audioLeadIn()) {
      PlayMusicStream(music);
      musicPlaying = true;
    }
  }
  musicTime = songTime;
}

void AudioManager::ResetPlayback() {
  StopMusic();
  musicTime = 0.0;
}

void AudioManager::StopMusic() {
  if (musicLoaded) StopMusicStream(music);
  musicPlaying = false;
}

void AudioManager::PauseMusic() {
  // musicPlaying stays true while paused, so ResumeMusic can pick the stream up again.
  if (musicLoaded && musicPlaying) PauseMusicStream(music);
}

void AudioManager::ResumeMusic() {
  if (musicLoaded && musicPlaying) ResumeMusicStream(music);
}

void AudioManager::UnloadMusic() {
  if (musicLoaded) {
    StopMusicStream(music);
    UnloadMusicStream(music);
  }
  // The Music is reset to empty, so the buffer checks find nothing after an unload.
  music = Music{};
  musicLoaded = false;
  musicPlaying = false;
  musicPath.clear();
}

// ---------------------------------------------------------------------------------------------
// Preview

void AudioManager::LoadPreview(const fs::path& path, double start, double length) {
  // A negative, NaN or infinite start becomes 0. A length of 0 means no window.
  if (!(start > 0.0) || !std::isfinite(start)) start = 0.0;
  if (!(length > 0.0) || !std::isfinite(length)) length = 0.0;
  // A request that matches the loaded preview within 1 ms is kept, so calling this every frame
  // does not restart it.
  if (previewLoaded && path == previewPath && std::fabs(previewStart - start) <= 0.001 &&
      std::fabs(previewLength - length) <= 0.001) {
    return;
  }
  UnloadPreview();
  previewRefusal = NotRegularFileReason(path);
  if (!IsRegularFile(path)) return;
  previewPath = path;
  previewStart = start;
  previewLength = length;
  preview = LoadMusicStream(previewPath.c_str());
  if (!HasBuffer(preview)) {
    preview = Music{};
    return;
  }
  previewLoaded = true;
  preview.looping = true;
  SetMusicVolume(preview, 0.55f * musicVolume);
  PlayMusicStream(preview);
  SeekMusicStream(preview, static_cast<float>(previewStart));
  previewPlaying = true;
}

// Restarts from the window start after StopPreview. With start 40 and length 12, the stream jumps
// back to 40 once it has played to 52.
void AudioManager::UpdatePreview() {
  if (!previewLoaded) return;
  if (!previewPlaying) {
    PlayMusicStream(preview);
    SeekMusicStream(preview, static_cast<float>(previewStart));
    previewPlaying = true;
  }
  UpdateMusicStream(preview);
  // A window of a quarter second or less is not looped by window: the file plays to its end and
  // the stream loops from its start.
  if (previewLength > 0.25 &&
      GetMusicTimePlayed(preview) >= static_cast<float>(previewStart) + static_cast<float>(previewLength)) {
    SeekMusicStream(preview, static_cast<float>(previewStart));
  }
}

void AudioManager::StopPreview() {
  if (previewLoaded) StopMusicStream(preview);
  previewPlaying = false;
}

void AudioManager::UnloadPreview() {
  if (previewLoaded) {
    StopMusicStream(preview);
    UnloadMusicStream(preview);
  }
  preview = Music{};
  previewLoaded = false;
  previewPlaying = false;
  previewPath.clear();
  previewStart = 0.0;
  previewLength = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Effects

void AudioManager::PlaySlot(int32_t slot) {
  // Out-of-range slots are ignored, and so is every call before Load.
  if (!soundsLoaded || slot < 0 || slot >= kSfxSlotCount) return;
  PlaySound(sounds[static_cast<size_t>(slot)]);
}

void AudioManager::PlayUi() { PlaySlot(static_cast<int32_t>(SfxSlot::Ui)); }
void AudioManager::PlayStart() { PlaySlot(static_cast<int32_t>(SfxSlot::Start)); }
void AudioManager::PlayBurst() { PlaySlot(static_cast<int32_t>(SfxSlot::Burst)); }

void AudioManager::PlayJudgement(const BoardEvent& event) {
  if (const std::optional<int32_t> slot = JudgementSlot(event.rating)) PlaySlot(*slot);
}

void AudioManager::PlayMetronome(bool downbeat) {
  PlaySlot(static_cast<int32_t>(downbeat ? SfxSlot::Downbeat : SfxSlot::Tick));
}

// ---------------------------------------------------------------------------------------------
// Sound-effect packs

std::vector<std::pair<int32_t, fs::path>> SfxPackReplacements(const AssetPack& pack) {
  // Keys are matched lowercased, so "Perfect" fills slot 3. "hit", "tap", "clap" and "hitnormal"
  // replace all four slots Marvelous to Good. When two keys aim at one slot, whichever comes later
  // in pack.files wins. Unknown keys and packs that are not Sfx give nothing.
  struct KeySlots {
    std::string_view key;
    std::array<int32_t, 4> slots;
    int32_t count;
  };
  static constexpr std::array<KeySlots, 27> kKeys = {{
      {"ui", {0}, 1},          {"menu", {0}, 1},       {"select", {0}, 1},
      {"start", {1}, 1},       {"ready", {1}, 1},      {"mv", {2}, 1},
      {"marvelous", {2}, 1},   {"pf", {3}, 1},         {"perfect", {3}, 1},
      {"gr", {4}, 1},          {"great", {4}, 1},      {"good", {5}, 1},
      {"gd", {5}, 1},          {"bad", {6}, 1},        {"bd", {6}, 1},
      {"miss", {7}, 1},        {"ms", {7}, 1},         {"fail", {7}, 1},
      {"burst", {8}, 1},       {"metronome", {9}, 1},  {"tick", {9}, 1},
      {"metronome_downbeat", {10}, 1}, {"metronome-downbeat", {10}, 1}, {"downbeat", {10}, 1},
      {"hit", {2, 3, 4, 5}, 4}, {"tap", {2, 3, 4, 5}, 4}, {"clap", {2, 3, 4, 5}, 4},
  }};
  std::vector<std::pair<int32_t, fs::path>> replacements;
  if (pack.type != AssetPackType::Sfx) return replacements;
  for (const auto& [key, path] : pack.files) {
    std::string lower = ToLower(key);
    if (lower == "hitnormal") lower = "hit";
    for (const KeySlots& entry : kKeys) {
      if (entry.key != lower) continue;
      for (int32_t i = 0; i < entry.count; ++i) replacements.emplace_back(entry.slots[static_cast<size_t>(i)], path);
      break;
    }
  }
  return replacements;
}

void AudioManager::ApplySfxPack(const std::optional<AssetPack>& pack) {
  // Rebuilding the tones first means a slot the pack leaves alone, or no pack at all, gets its
  // synthesized sound back.
  UnloadSounds();
  Load();
  if (pack) {
    for (const auto& [slot, path] : SfxPackReplacements(*pack)) ReplaceSound(sounds[static_cast<size_t>(slot)], path);
  }
  // The new Sound objects carry none of the earlier volume settings, so every slot is set again.
  SetVolumes(musicVolume, sfxVolume, judgementVolume);
}

bool AudioManager::ReplaceSound(Sound& slot, const fs::path& path) {
  if (!IsRegularFile(path)) return false;
  Sound loaded = LoadSound(path.c_str());
  // If the file fails to load, the slot keeps its current sound.
  if (loaded.stream.buffer == nullptr) return false;
  UnloadSound(slot);
  slot = loaded;
  return true;
}

void AudioManager::UnloadSounds() {
  if (!soundsLoaded) return;
  for (Sound& sound : sounds) {
    UnloadSound(sound);
    sound = Sound{};
  }
  soundsLoaded = false;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void AudioManager::Shutdown() {
  // Each unload resets its own flags, so Shutdown can run more than once.
  UnloadMusic();
  UnloadPreview();
  UnloadSounds();
}

}  // namespace clankrow
