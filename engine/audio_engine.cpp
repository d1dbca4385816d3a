// The audio engine stand-in: state, call recording and optional logging.
#include "engine/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/log.h"

namespace engine {

namespace {
// Tracks what an audio player would report (music state, volumes, effect ids) and records the
// calls made to it as text, without producing sound. Each public operation on this state locks
// m_mutex, updates the state and, if it is a command, adds a line through record(). Queries and
// the upkeep of the record itself leave no line. Volumes are written to the record as the caller
// gave them but stored within 0 to 1.
std::string formatVolume(float volume) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(volume));
    return buffer;
}

float clampVolume(float volume, float current) {
    // NaN has no place in the range, so the present volume stays. Otherwise 1.5 becomes 1 and -0.2
    // becomes 0.
    if (std::isnan(volume)) return current;
    return std::min(1.0f, std::max(0.0f, volume));
}
}  // namespace

AudioEngine* AudioEngine::getInstance() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static AudioEngine instance;
    return &instance;
}

// The caller must already hold m_mutex. Locking it here would deadlock, since std::mutex is not
// recursive.
void AudioEngine::record(const std::string& line) {
    // Drops the oldest line when full, so the record stays bounded in a long run.
    if (m_calls.size() >= kMaxRecordedCalls) m_calls.pop_front();
    m_calls.push_back(line);
    if (m_logCalls) log("audio: %s", line.c_str());
}

void AudioEngine::initialise(void* jniEnv, void* activity) {
    (void)jniEnv;
    (void)activity;
    std::lock_guard<std::mutex> lock(m_mutex);
    record("initialise");
}

void AudioEngine::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_musicState = MusicState::Stopped;
    record("end");
}

void AudioEngine::playBackgroundMusic(const std::string& path, bool loop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty path leaves the current state alone, though the call is still recorded.
    if (!path.empty()) m_musicState = MusicState::Playing;
    record("playBackgroundMusic " + path + (loop ? " loop" : " once"));
}

void AudioEngine::stopBackgroundMusic() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_musicState = MusicState::Stopped;
    record("stopBackgroundMusic");
}

void AudioEngine::pauseBackgroundMusic() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only playing music can be paused. A pause after a stop therefore changes nothing, and a
    // later resume cannot bring stopped music back.
    if (m_musicState == MusicState::Playing) m_musicState = MusicState::Paused;
    record("pauseBackgroundMusic");
}

void AudioEngine::resumeBackgroundMusic() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_musicState == MusicState::Paused) m_musicState = MusicState::Playing;
    record("resumeBackgroundMusic");
}

bool AudioEngine::isBackgroundMusicPlaying() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_musicState == MusicState::Playing;
}

unsigned AudioEngine::playEffect(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    record("playEffect " + path);
    // 0 is the answer for no effect and uses up no id; the request has been recorded by then.
    if (path.empty()) return 0;
    const unsigned id = m_nextEffectId++;
    // Wrapping past the largest id must not hand out 0.
    if (m_nextEffectId == 0) m_nextEffectId = 1;
    return id;
}

void AudioEngine::stopEffect(unsigned effectId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids are not tracked, so an unknown one is simply recorded.
    record("stopEffect " + std::to_string(effectId));
}

void AudioEngine::setBackgroundMusicVolume(float volume) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_musicVolume = clampVolume(volume, m_musicVolume);
    // Records the value asked for, not the clamped one: a request for 2 is logged as 2 and stored
    // as 1.
    record("setBackgroundMusicVolume " + formatVolume(volume));
}

float AudioEngine::getBackgroundMusicVolume() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_musicVolume;
}

void AudioEngine::setEffectsVolume(float volume) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_effectsVolume = clampVolume(volume, m_effectsVolume);
    record("setEffectsVolume " + formatVolume(volume));
}

float AudioEngine::getEffectsVolume() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_effectsVolume;
}

std::vector<std::string> AudioEngine::recordedCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, so the caller can go through it without the lock while other threads keep recording.
    return std::vector<std::string>(m_calls.begin(), m_calls.end());
}

void AudioEngine::clearRecordedCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void AudioEngine::setLogCalls(bool logCalls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logCalls = logCalls;
}

}  // namespace engine
