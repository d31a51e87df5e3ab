// The audio manager: synthesised tone tables (pure), slot volumes, pack key matching, and music and
// preview control on a WAV file the test writes, on the ALSA null device (tests/alsa-null.conf).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/GameSimulation.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"
#include "ui/AudioManager.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// Sign changes from one sample to the next in [from, to): about twice the cycles played there.
int ZeroCrossings(const std::vector<int16_t>& samples, size_t from, size_t to) {
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < samples.size(); ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return crossings;
}

TEST(AudioTones, LengthsAndEnvelope) {
  EXPECT_EQ(SynthesizeTone(740, 0.04f, 0.16f, 160).size(), 1764u);  // float arithmetic, not 1763
  EXPECT_EQ(SynthesizeTone(740, 1.0f / 44100.0f, 0.16f, 160).size(), 1u);
  EXPECT_EQ(SynthesizeTone(740, 0.0f, 0.16f, 160).size(), 1u);
  for (size_t slot = 0; slot < kSfxTones.size(); ++slot) {
    SCOPED_TRACE(slot);
    const ToneSpec& tone = kSfxTones[slot];
    const std::vector<int16_t> samples = SynthesizeTone(tone.f0, tone.seconds, tone.amplitude, tone.sweep);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), 0);  // the envelope starts at 0
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LE(peak, static_cast<int>(1.18f * tone.amplitude * 32767.0f) + 1);
    EXPECT_GT(peak, static_cast<int>(0.5f * tone.amplitude * 32767.0f));
  }
  // A loud tone clips at +-32767, never -32768.
  const std::vector<int16_t> loud = SynthesizeTone(200, 0.5f, 4.0f, 0);
  int16_t low = 0;
  for (int16_t s : loud) low = std::min(low, s);
  EXPECT_EQ(low, -32767);
}

TEST(AudioTones, FrequencySweepsAndFloor) {
  // One second tones: zero crossings count about two per cycle.
  const std::vector<int16_t> steady = SynthesizeTone(440, 1.0f, 0.2f, 0);
  EXPECT_NEAR(ZeroCrossings(steady, 0, steady.size()), 880, 12);
  // Below 30 Hz the step uses 30 Hz.
  const std::vector<int16_t> deep = SynthesizeTone(10, 1.0f, 0.2f, 0);
  EXPECT_NEAR(ZeroCrossings(deep, 0, deep.size()), 60, 6);
  // A fall from 400 to 100 Hz: the first half sweeps 400..250, the second 250..100.
  const std::vector<int16_t> fall = SynthesizeTone(400, 1.0f, 0.2f, -300);
  const size_t half = fall.size() / 2;
  EXPECT_NEAR(ZeroCrossings(fall, 0, half), 2 * 325 / 2, 10);
  EXPECT_NEAR(ZeroCrossings(fall, half, fall.size()), 2 * 175 / 2, 10);
  // A sweep through the floor: 60 Hz falling by 100 ends flat at 30 Hz.
  const std::vector<int16_t> floor = SynthesizeTone(60, 1.0f, 0.2f, -100);
  EXPECT_NEAR(ZeroCrossings(floor, floor.size() * 7 / 10, floor.size()), 2 * 30 * 3 / 10, 4);
}

TEST(AudioManagerState, VolumesRatesAndSlots) {
  AudioManager audio;  // no sounds loaded: only the stored values change
  audio.SetVolumes(1.5f, -1.0f, 0.5f);
  EXPECT_EQ(audio.musicVolume, 1.0f);
  EXPECT_EQ(audio.sfxVolume, 0.0f);
  EXPECT_EQ(audio.judgementVolume, 0.5f);
  audio.SetPlaybackRate(3.0f);
  EXPECT_EQ(audio.playbackRate, 2.0f);
  audio.SetPlaybackRate(0.1f);
  EXPECT_EQ(audio.playbackRate, 0.5f);

  EXPECT_FLOAT_EQ(SfxSlotVolume(0, 0.8f, 0.5f), 0.8f);
  EXPECT_FLOAT_EQ(SfxSlotVolume(1, 0.8f, 0.5f), 0.8f);
  for (int slot = 2; slot <= 7; ++slot) EXPECT_FLOAT_EQ(SfxSlotVolume(slot, 0.8f, 0.5f), 0.4f);
  EXPECT_FLOAT_EQ(SfxSlotVolume(8, 0.8f, 0.5f), 0.8f);
  EXPECT_FLOAT_EQ(SfxSlotVolume(9, 1.0f, 0.5f), 0.62f);
  EXPECT_FLOAT_EQ(SfxSlotVolume(10, 1.0f, 0.5f), 0.72f);

  EXPECT_EQ(JudgementSlot(HitRating::Empty), 7);
  EXPECT_EQ(JudgementSlot(HitRating::Miss), 7);
  EXPECT_EQ(JudgementSlot(HitRating::Bad), 6);
  EXPECT_EQ(JudgementSlot(HitRating::Marvelous), 2);
  EXPECT_EQ(JudgementSlot(static_cast<HitRating>(7)), std::nullopt);
  EXPECT_EQ(JudgementSlot(static_cast<HitRating>(-1)), std::nullopt);

  // Effects before Load do nothing (and do not crash).
  audio.PlayUi();
  audio.PlayJudgement(BoardEvent{});
}

TEST(AudioManagerState, SfxPackKeys) {
  AssetPack pack;
  pack.type = AssetPackType::Sfx;
  pack.files = {{"HIT", "/p/hit.wav"}, {"perfect", "/p/perfect.wav"}, {"Metronome-Downbeat", "/p/down.wav"},
                {"unknown", "/p/x.wav"}, {"hitnormal", "/p/normal.wav"}, {"ui", "/p/ui.wav"}};
  const auto replacements = SfxPackReplacements(pack);
  // Applied in order: slot 3 ends with perfect.wav only until hitnormal replaces 2..5 again.
  const std::vector<std::pair<int32_t, fs::path>> expected = {
      {2, "/p/hit.wav"},    {3, "/p/hit.wav"},    {4, "/p/hit.wav"},    {5, "/p/hit.wav"},
      {3, "/p/perfect.wav"}, {10, "/p/down.wav"},  {2, "/p/normal.wav"}, {3, "/p/normal.wav"},
      {4, "/p/normal.wav"}, {5, "/p/normal.wav"}, {0, "/p/ui.wav"}};
  EXPECT_EQ(replacements, expected);
  pack.type = AssetPackType::Theme;
  EXPECT_TRUE(SfxPackReplacements(pack).empty());
}

// A chart that plays `musicFile` after a 2 s lead-in and lasts 20 s on the match clock.
GameSimulation MatchWithMusic(const fs::path& musicFile) {
  ImportedChart chart;
  chart.title = "Tone";
  chart.musicPath = musicFile;
  chart.audioLeadIn = 2.0;
  for (int i = 0; i < 8; ++i) {
    Note note;
    note.lane = static_cast<Direction>(i % 4);
    note.beat = i;
    note.time = 2.0 + 2.0 * i;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  GameSimulation simulation;
  simulation.SetOpponentMode(OpponentMode::Singleplayer);
  simulation.SetImportedChart(chart);
  return simulation;
}

// A song's music named as a FIFO (or a device, or a folder) used to freeze the game for good:
// raylib's loaders open the path and wait for a writer. Such a path is never opened; the run and
// the preview go on without music and the manager says why. In a child with an alarm, so a load
// that blocks fails the test instead of hanging it; the exit code counts the rows that came out wrong.
TEST(AudioMedia, MusicThatIsNoRegularFileIsNeverOpened) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const fs::path fifo = dir / "song/music.ogg";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(dir / "song/folder.ogg");
  struct Row {
    const char* name;
    fs::path path;
    const char* reason;
    const char* previewReason;
  };
  const Row rows[] = {
      {"FIFO", fifo, "music.ogg is a FIFO, not a regular file", "music.ogg is a FIFO, not a regular file"},
      {"device", "/dev/zero", "zero is a device, not a regular file", "zero is a device, not a regular file"},
      {"folder", dir / "song/folder.ogg", "folder.ogg is a folder, not a regular file",
       "folder.ogg is a folder, not a regular file"},
      // A run that starts in silence says so; browsing just previews nothing.
      {"missing", dir / "song/missing.ogg", "missing.ogg was not found", ""},
      {"none named", fs::path(), "", ""},
  };
  const test::ChildEnd end = test::RunInChild([&] {
    ::alarm(10);
    int wrong = 0;
    for (const Row& row : rows) {
      AudioManager audio;
      audio.LoadForSimulation(MatchWithMusic(row.path));
      if (audio.musicLoaded || audio.musicRefusal != row.reason) ++wrong;
      audio.LoadPreview(row.path, 1.0, 5.0);
      if (audio.previewLoaded || audio.previewRefusal != row.previewReason) ++wrong;
      Sound slot{};
      if (audio.ReplaceSound(slot, row.path)) ++wrong;
    }
    return wrong;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
}

class AudioDevice : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_WARNING);
    InitAudioDevice();
    if (!IsAudioDeviceReady()) GTEST_SKIP() << "no audio device (tests run with tests/alsa-null.conf)";
    // 12 s of a 220 Hz sine, 8 kHz mono.
    std::vector<int16_t> samples(8000 * 12);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265 * 220.0 * static_cast<double>(i) / 8000.0));
    }
    Wave wave{static_cast<unsigned int>(samples.size()), 8000, 16, 1, samples.data()};
    music_ = dir_ / "song.wav";
    ASSERT_TRUE(ExportWave(wave, music_.c_str()));
  }
  void TearDown() override {
    if (IsAudioDeviceReady()) CloseAudioDevice();
  }
  test::TempDataDir dir_;
  fs::path music_;
};

TEST_F(AudioDevice, MusicFollowsTheMatchClock) {
  AudioManager audio;
  audio.Load();
  ASSERT_TRUE(audio.soundsLoaded);
  audio.SetVolumes(0.5f, 1.0f, 0.35f);
  audio.PlayUi();
  audio.PlayJudgement(BoardEvent{});

  GameSimulation simulation = MatchWithMusic(music_);
  audio.LoadForSimulation(simulation);
  ASSERT_TRUE(audio.musicLoaded);
  EXPECT_EQ(audio.musicPath, music_);
  EXPECT_FALSE(audio.musicPlaying);  // loading does not start it
  audio.ResetPlayback();

  simulation.songTime = 1.0;
  audio.UpdateMusic(simulation, true);
  EXPECT_FALSE(audio.musicPlaying);  // still in the lead-in
  simulation.songTime = 2.0;
  audio.UpdateMusic(simulation, true);
  EXPECT_TRUE(audio.musicPlaying);
  EXPECT_TRUE(IsMusicStreamPlaying(audio.music));
  simulation.songTime = 0.0;  // a restart: the clock went back
  audio.UpdateMusic(simulation, true);
  EXPECT_FALSE(audio.musicPlaying);
  EXPECT_FALSE(IsMusicStreamPlaying(audio.music));

  // Seeking into the lead-in stops; seeking to 10 s plays from 8 s of the file.
  simulation.songTime = 1.5;
  audio.SeekForSimulation(simulation);
  EXPECT_FALSE(audio.musicPlaying);
  EXPECT_LT(GetMusicTimePlayed(audio.music), 1.0f);  // never a wrapped negative position
  simulation.songTime = 10.0;
  audio.SeekForSimulation(simulation);
  EXPECT_TRUE(audio.musicPlaying);
  EXPECT_NEAR(GetMusicTimePlayed(audio.music), 8.0f, 0.05f);
  EXPECT_EQ(audio.musicTime, 10.0);

  // Past the chart end (last note 16 s + 2 s) the music stops; outside play too.
  simulation.songTime = 18.1;
  audio.UpdateMusic(simulation, true);
  EXPECT_FALSE(audio.musicPlaying);
  simulation.songTime = 5.0;
  audio.UpdateMusic(simulation, false);
  EXPECT_FALSE(audio.musicPlaying);

  audio.SetPlaybackRate(1.5f);
  audio.Shutdown();
  EXPECT_FALSE(audio.musicLoaded);
  EXPECT_FALSE(audio.soundsLoaded);
  EXPECT_TRUE(audio.musicPath.empty());
}

TEST_F(AudioDevice, MissingMusicLeavesEverythingSilent) {
  AudioManager audio;
  GameSimulation simulation = MatchWithMusic(dir_ / "missing.ogg");
  audio.LoadForSimulation(simulation);
  EXPECT_FALSE(audio.musicLoaded);
  EXPECT_EQ(audio.musicRefusal, "missing.ogg was not found");
  // A file that is there but holds no music the device can play.
  const fs::path garbage = dir_.Write("garbage.ogg", "OggS but not really");
  GameSimulation unreadable = MatchWithMusic(garbage);
  audio.LoadForSimulation(unreadable);
  EXPECT_FALSE(audio.musicLoaded);
  EXPECT_EQ(audio.musicRefusal, "garbage.ogg could not be read as music");
  simulation.songTime = 4.0;
  audio.UpdateMusic(simulation, true);
  audio.SeekForSimulation(simulation);
  EXPECT_EQ(audio.musicTime, 4.0);
  const fs::path notAudio = dir_.Write("not-audio.wav", "RIFF....garbage");
  audio.LoadPreview(notAudio, 1.0, 5.0);
  EXPECT_FALSE(audio.previewLoaded);
  audio.UpdatePreview();
  audio.StopPreview();
}

// A chart folder's music may be a link to a file elsewhere: that is a regular file and plays.
TEST_F(AudioDevice, MusicThroughALinkPlays) {
  const fs::path link = dir_ / "linked/music.wav";
  fs::create_directories(link.parent_path());
  fs::create_symlink(music_, link);
  AudioManager audio;
  audio.LoadForSimulation(MatchWithMusic(link));
  EXPECT_TRUE(audio.musicLoaded);
  EXPECT_TRUE(audio.musicRefusal.empty());
  audio.LoadPreview(link, 1.0, 2.0);
  EXPECT_TRUE(audio.previewLoaded);
  audio.Shutdown();
}

TEST_F(AudioDevice, PreviewWindow) {
  AudioManager audio;
  audio.LoadPreview(music_, -3.0, std::nan(""));  // negative and NaN count as 0
  ASSERT_TRUE(audio.previewLoaded);
  EXPECT_EQ(audio.previewStart, 0.0);
  EXPECT_EQ(audio.previewLength, 0.0);

  audio.LoadPreview(music_, 4.0, 2.0);
  ASSERT_TRUE(audio.previewLoaded);
  EXPECT_TRUE(audio.previewPlaying);
  EXPECT_NEAR(GetMusicTimePlayed(audio.preview), 4.0f, 0.05f);
  const void* buffer = audio.preview.stream.buffer;
  audio.LoadPreview(music_, 4.0005, 2.0004);  // the same window within 1 ms: kept
  EXPECT_EQ(audio.preview.stream.buffer, buffer);

  // Past the window's end the preview goes back to its start.
  SeekMusicStream(audio.preview, 6.5f);
  audio.UpdatePreview();
  EXPECT_LT(GetMusicTimePlayed(audio.preview), 4.5f);

  audio.StopPreview();
  EXPECT_FALSE(audio.previewPlaying);
  audio.UpdatePreview();  // starts again at the window's start
  EXPECT_TRUE(audio.previewPlaying);
  EXPECT_NEAR(GetMusicTimePlayed(audio.preview), 4.0f, 0.1f);

  // Loading run music unloads the preview.
  GameSimulation simulation = MatchWithMusic(music_);
  audio.LoadForSimulation(simulation);
  EXPECT_FALSE(audio.previewLoaded);
  EXPECT_TRUE(audio.previewPath.empty());
  audio.Shutdown();
}

TEST_F(AudioDevice, SfxPackReplacesSlotsFromFiles) {
  AudioManager audio;
  audio.Load();
  AssetPack pack;
  pack.type = AssetPackType::Sfx;
  pack.files = {{"perfect", music_}, {"miss", dir_ / "missing.wav"}};
  audio.ApplySfxPack(pack);
  EXPECT_TRUE(audio.soundsLoaded);
  // Slot 3 now holds the 12-second file; slot 7 kept its tone, its file being missing.
  EXPECT_GT(audio.sounds[3].frameCount, 100u * audio.sounds[2].frameCount);
  EXPECT_NE(audio.sounds[7].stream.buffer, nullptr);
  EXPECT_LT(audio.sounds[7].frameCount, 10u * audio.sounds[2].frameCount);
  EXPECT_FALSE(audio.ReplaceSound(audio.sounds[0], dir_.path()));  // a folder is no sound
  audio.ApplySfxPack(std::nullopt);  // back to the synthesised set
  EXPECT_TRUE(audio.soundsLoaded);
  EXPECT_LT(audio.sounds[3].frameCount, 10u * audio.sounds[2].frameCount);
  audio.Shutdown();
}

}  // namespace
}  // namespace clankrow
