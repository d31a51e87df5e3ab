// Everything the game plays: the current run's music, the looping Song Select preview, and eleven
// short effects it synthesises at start-up, which a sound-effect pack may replace file by file. The
// shell owns one for the program's lifetime; runs, Song Select, the settings and every menu call
// it on the main thread. It uses raylib's Music and Sound; the shell opens and closes the audio
// device around it, and raylib mixes on its own device thread.
//
// Sections of AudioManager.cpp: Tones, Volumes, Run music, Preview, Effects, Sound-effect packs,
// Shutdown.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/MatchTypes.h"
#include "records/AssetCatalog.h"

namespace clankrow {

class GameSimulation;

// The effect slots.
enum class SfxSlot : int32_t {
  Ui = 0,         // interface click
  Start = 1,      // run start
  Marvelous = 2,
  Perfect = 3,
  Great = 4,
  Good = 5,
  Bad = 6,
  Miss = 7,       // Miss and Empty
  Burst = 8,
  Tick = 9,       // metronome
  Downbeat = 10,  // metronome, first beat of a bar
};
inline constexpr int32_t kSfxSlotCount = 11;

// One synthesised tone: start frequency (Hz), length (s), amplitude (0..1), sweep (Hz over the
// length, negative falls).
struct ToneSpec {
  float f0;
  float seconds;
  float amplitude;
  float sweep;
};
// The tone of each slot, in slot order.
extern const std::array<ToneSpec, kSfxSlotCount> kSfxTones;

inline constexpr int32_t kToneSampleRate = 44100;

// The samples of a tone, 16-bit mono at 44100 Hz: trunc(seconds x 44100) frames (at least 1), a
// sine plus 0.18 of its 2.01 overtone, frequency f0 + sweep x t (never below 30 Hz), an 8 % attack
// and a release over the last 34 %.
std::vector<int16_t> SynthesizeTone(float f0, float seconds, float amplitude, float sweep);

// The volume a slot plays at: sfx, sfx x judgement for the judgement slots, 0.62 / 0.72 x sfx for
// the metronome tick / downbeat.
float SfxSlotVolume(int32_t slot, float sfx, float judgement);

// The slot of a judgement: Marvelous..Bad their own, Miss and Empty the Miss slot; nothing for a
// value outside the ratings.
std::optional<int32_t> JudgementSlot(HitRating rating);

// The (slot, file) replacements a sound-effect pack makes, in the order they apply: its files in
// list order, keys matched lower-cased; "hit", "tap", "clap" and "hitnormal" fill the four hit
// slots from one file. Empty for a pack of another type.
std::vector<std::pair<int32_t, std::filesystem::path>> SfxPackReplacements(const AssetPack& pack);

class AudioManager {
public:
  Music music{};    // the run's music, looping off
  Music preview{};  // the Song Select preview, looping on
  std::array<Sound, kSfxSlotCount> sounds{};
  bool soundsLoaded = false;
  bool musicLoaded = false;
  bool musicPlaying = false;  // stays set while paused
  bool previewLoaded = false;
  bool previewPlaying = false;
  float musicVolume = 0.62f;      // 0..1
  float sfxVolume = 1.0f;         // 0..1
  float judgementVolume = 0.35f;  // 0..1, on top of sfxVolume
  float playbackRate = 1.0f;      // 0.5..2, the music's pitch
  double musicTime = 0.0;         // the match's song time at the last music call, seconds
  double previewStart = 0.0;      // preview window in the file, seconds
  double previewLength = 0.0;
  std::filesystem::path musicPath;
  std::filesystem::path previewPath;
  // Why the last LoadForSimulation opened no music although the chart names a file: the path leads
  // to a FIFO, socket, device or folder, which raylib's loaders would block on or misread ("song.ogg
  // is a FIFO, not a regular file"), the file is missing ("song.ogg was not found"), or an open audio
  // device could not decode it ("song.ogg could not be read as music"). Empty when the music loaded
  // or the chart names none.
  std::string musicRefusal;
  // The same for LoadPreview, for paths that are not regular files only: a song browsed without its
  // music file just previews in silence.
  std::string previewRefusal;

  AudioManager() = default;
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // Synthesises the eleven tones once (nothing when already loaded); volumes are not applied.
  void Load();
  static Sound MakeTone(float f0, float seconds, float amplitude, float sweep);
  // Each clamped to 0..1, stored and applied at once (a muted channel passes 0).
  void SetVolumes(float music, float sfx, float judgement);
  // Clamped to 0.5..2, stored and applied as the music's pitch.
  void SetPlaybackRate(float rate);

  // --- run music, on the match clock (music time = song time - audio lead-in) ---
  // Unloads the preview; does not start. Only a regular file (links followed) is opened.
  void LoadForSimulation(const GameSimulation& simulation);
  void SeekForSimulation(const GameSimulation& simulation);
  // Every frame: live from the Playing scene after the match update, not live from the frame loop
  // outside Playing and Paused. Starts the music once the song time reaches the lead-in, stops it
  // at the chart end, when the round is over, when not live, and when the clock jumps back.
  void UpdateMusic(const GameSimulation& simulation, bool live);
  void ResetPlayback();
  void StopMusic();
  void PauseMusic();
  void ResumeMusic();
  void UnloadMusic();

  // --- preview ---
  // Loads and starts a preview at `start` (negative or NaN values count as 0); the same file and
  // window (within 1 ms) again keeps the playing preview. Only a regular file is opened.
  void LoadPreview(const std::filesystem::path& path, double start, double length);
  void UpdatePreview();  // each frame in Song Select: feeds the stream, loops the window
  void StopPreview();
  void UnloadPreview();

  // --- effects (nothing before Load) ---
  void PlayUi();
  void PlayStart();
  void PlayJudgement(const BoardEvent& event);
  void PlayBurst();
  void PlayMetronome(bool downbeat);

  // Back to the synthesised set, then the pack's files over it (only a pack of type Sfx); the
  // stored volumes are applied again.
  void ApplySfxPack(const std::optional<AssetPack>& pack);
  // The slot's sound from a file; false (slot unchanged) when it is not a regular file or does not load.
  bool ReplaceSound(Sound& slot, const std::filesystem::path& path);
  void UnloadSounds();
  // Stops and releases the music, the preview and the sounds. Before the audio device closes.
  void Shutdown();

private:
  void PlaySlot(int32_t slot);
};

}  // namespace clankrow
