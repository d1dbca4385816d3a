// The audio engine stand-in: keeps the music and effect state and records every call as a text line.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// Plays nothing. Each command is recorded as one line: its name, then its arguments separated by spaces
// (e.g. "playBackgroundMusic music/theme.mp3 loop", "setEffectsVolume 0.5"), and logged as "audio: <line>"
// when asked to; queries are not recorded. Only the last kMaxRecordedCalls lines are kept, so a game that plays sounds
// for hours does not grow the record.
// Thread-safe: the host calls it from its UI thread as well as from the GL thread.
class AudioEngine {
public:
    static constexpr size_t kMaxRecordedCalls = 256;

    static AudioEngine* getInstance();

    // The host's JNI environment and activity, opaque here.
    void initialise(void* jniEnv, void* activity);
    // Stops the music and every effect.
    void end();

    // An empty path starts nothing (the call is still recorded).
    void playBackgroundMusic(const std::string& path, bool loop);
    void stopBackgroundMusic();
    void pauseBackgroundMusic();
    // Resumes paused music; does nothing when no music was paused.
    void resumeBackgroundMusic();
    bool isBackgroundMusicPlaying() const;

    // Returns the new effect's id (never 0); 0 for an empty path.
    unsigned playEffect(const std::string& path);
    void stopEffect(unsigned effectId);

    // Volumes are clamped to [0, 1]; a NaN leaves the volume as it was. The requested value is recorded.
    void setBackgroundMusicVolume(float volume);
    float getBackgroundMusicVolume() const;
    void setEffectsVolume(float volume);
    float getEffectsVolume() const;

    // Oldest first.
    std::vector<std::string> recordedCalls() const;
    void clearRecordedCalls();
    // Whether each recorded line is also written to the engine log; off by default.
    void setLogCalls(bool logCalls);

private:
    AudioEngine() = default;
    void record(const std::string& line);

    enum class MusicState { Stopped, Playing, Paused };

    mutable std::mutex m_mutex;
    std::deque<std::string> m_calls;
    MusicState m_musicState = MusicState::Stopped;
    float m_musicVolume = 1.0f;
    float m_effectsVolume = 1.0f;
    unsigned m_nextEffectId = 1;
    bool m_logCalls = false;
};

}  // namespace engine
