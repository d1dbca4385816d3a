// Particle emitter: pool, particle-file reading, embedded texture decoding, emission and the update step.
#include "engine/particle_system.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>

#include "engine/base64.h"
#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/inflate.h"
#include "engine/log.h"
#include "engine/plist.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/value.h"

namespace engine {

namespace {

// An embedded texture is a small picture; anything inflating past this is not one.
constexpr size_t kMaxInflatedImageBytes = size_t(32) << 20;
// Lives shorter than this get no colour, size or rotation change: they end at the next step anyway.
constexpr float kMinLifeForDeltas = 1e-6f;

// Missing and Unusable are kept apart so that an absent key can fall back quietly while a bad
// value is logged.
enum class ReadResult { Missing, Unusable, Ok };

// Takes numbers, booleans as 1 or 0, and strings that parse as a number. On Unusable, out may
// already hold the rejected value, so read it after Ok alone.
ReadResult readNumber(const Value& dictionary, const char* key, double& out) {
    const Value& value = dictionary[key];
    if (value.isNull()) return ReadResult::Missing;
    if (value.isNumber()) {
        out = value.asDouble();
    } else if (value.isBool()) {
        out = value.asBool() ? 1 : 0;
    } else if (!value.isString() || !parseReal(value.asString(), out)) {
        return ReadResult::Unusable;
    }
    // Beyond float range is as unusable as inf and nan: every property is a float.
    if (!std::isfinite(out) || std::fabs(out) > FLT_MAX) return ReadResult::Unusable;
    return ReadResult::Ok;
}

// The argument order also turns nan into 0, because std::max keeps its first argument when the
// comparison fails.
float clamp01(float value) { return std::min(1.0f, std::max(0.0f, value)); }

Color4F clampColor(const Color4F& c) { return Color4F(clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)); }

// Seeds differ between systems unless a test or a caller fixes one.
uint32_t nextDefaultSeed() {
    // Atomic, so systems built on different threads still draw different numbers. Multiplying by
    // an odd constant modulo 2^32 maps different counts to different seeds, and the + 1 keeps the
    // first seed from being 0.
    static std::atomic<uint32_t> counter{0};
    return 0x9e3779b9u * (counter.fetch_add(1) + 1);
}

}  // namespace

// Guards numbers read from a particle file before they are cast to GLenum. One list serves both
// the source and the destination factor.
bool isBlendFactor(int value) {
    switch (value) {
        case GL_ZERO:
        case GL_ONE:
        case GL_SRC_COLOR:
        case GL_ONE_MINUS_SRC_COLOR:
        case GL_SRC_ALPHA:
        case GL_ONE_MINUS_SRC_ALPHA:
        case GL_DST_ALPHA:
        case GL_ONE_MINUS_DST_ALPHA:
        case GL_DST_COLOR:
        case GL_ONE_MINUS_DST_COLOR:
        case GL_SRC_ALPHA_SATURATE: return true;
        default: return false;
    }
}

ParticleSystem* ParticleSystem::create(const std::string& plistFile) {
    return createWith<ParticleSystem>([&](ParticleSystem* s) { return s->initWithFile(plistFile); });
}

ParticleSystem* ParticleSystem::createWithTotalParticles(unsigned count) {
    return createWith<ParticleSystem>([&](ParticleSystem* s) { return s->initWithTotalParticles(count); });
}

ParticleSystem::ParticleSystem() : m_random(nextDefaultSeed()) {}

ParticleSystem::~ParticleSystem() { releaseAndClear(m_texture); }

bool ParticleSystem::initWithTotalParticles(unsigned count) {
    if (!Node::init()) return false;
    if (count > kMaxParticles) {
        log("ParticleSystem: %u particles asked for, capped at %u", count, kMaxParticles);
        count = kMaxParticles;
    }
    // No particle counts as live any more before the pool is resized, so initialising again starts
    // empty.
    m_particleCount = 0;
    if (!allocateParticles(count)) return false;
    m_particleIdx = 0;
    m_active = true;
    m_duration = kDurationInfinity;
    m_elapsed = 0;
    m_emitCounter = 0;
    m_emitterMode = EmitterMode::Gravity;
    m_positionType = PositionType::Free;
    m_blendFunc = kBlendStraightAlpha;
    // A texture may already be set when a system is initialised again; the straight alpha pair is
    // then matched to it.
    updateBlendFunc();
    return true;
}

bool ParticleSystem::initWithFile(const std::string& plistFile) {
    // Stored before reading, so that the notices logged further on can name the file.
    m_configName = plistFile;
    const Value dictionary = readPlistFile(plistFile);
    if (!dictionary.isDictionary()) {
        log("ParticleSystem: '%s' is not a readable particle file", plistFile.c_str());
        return false;
    }
    const size_t slash = plistFile.find_last_of('/');
    // Keeps the slash, so a texture name can be appended directly: "fx/fire.plist" gives "fx/",
    // and "fire.plist" gives an empty string.
    const std::string dirname = slash == std::string::npos ? std::string() : plistFile.substr(0, slash + 1);
    return initWithDictionary(dictionary, dirname);
}

bool ParticleSystem::initWithDictionary(const Value& dictionary, const std::string& dirname) {
    // A caller may pass its own dictionary without a file, and the notices still need a name.
    if (m_configName.empty()) m_configName = "particle system";
    const char* name = m_configName.c_str();
    if (!dictionary.isDictionary()) {
        log("ParticleSystem: %s: not a dictionary", name);
        return false;
    }
    // The one key that must be there; the others have fallbacks. It is brought into range while
    // still a double, because converting a negative or too large value to unsigned is undefined.
    double maxParticles = 0;
    const ReadResult countRead = readNumber(dictionary, "maxParticles", maxParticles);
    if (countRead != ReadResult::Ok) {
        log("ParticleSystem: %s: %s maxParticles", name, countRead == ReadResult::Missing ? "no" : "unusable");
        return false;
    }
    if (maxParticles < 0) {
        log("ParticleSystem: %s: maxParticles %g is negative, using 0", name, maxParticles);
        maxParticles = 0;
    } else if (maxParticles > kMaxParticles) {
        log("ParticleSystem: %s: maxParticles %g capped at %u", name, maxParticles, kMaxParticles);
        maxParticles = kMaxParticles;
    }
    // Sets defaults such as the duration and the blend function, so it has to run before the reads
    // that replace them. The cast drops a fraction: 10.9 gives 10 particles.
    if (!initWithTotalParticles(static_cast<unsigned>(maxParticles))) return false;

    m_angle = readFloat(dictionary, "angle", 0);
    m_angleVar = readFloat(dictionary, "angleVariance", 0);
    m_duration = readFloat(dictionary, "duration", kDurationInfinity);

    BlendFunc blend = kBlendStraightAlpha;
    const int source = readInt(dictionary, "blendFuncSource", static_cast<int>(blend.src));
    const int destination = readInt(dictionary, "blendFuncDestination", static_cast<int>(blend.dst));
    // One bad factor rejects both, so a factor from the file is not paired with a default the file
    // did not ask for.
    if (isBlendFactor(source) && isBlendFactor(destination)) {
        blend = BlendFunc{static_cast<GLenum>(source), static_cast<GLenum>(destination)};
    } else {
        log("ParticleSystem: %s: blend function (%d, %d) is not one, using straight alpha", name, source, destination);
    }
    setBlendFunc(blend);

    const auto readColor = [&](const std::string& prefix, const Color4F& fallback) {
        return Color4F(readFloat(dictionary, (prefix + "Red").c_str(), fallback.r),
                       readFloat(dictionary, (prefix + "Green").c_str(), fallback.g),
                       readFloat(dictionary, (prefix + "Blue").c_str(), fallback.b),
                       readFloat(dictionary, (prefix + "Alpha").c_str(), fallback.a));
    };
    const Color4F noVariance(0, 0, 0, 0);
    m_startColor = readColor("startColor", Color4F(1, 1, 1, 1));
    m_startColorVar = readColor("startColorVariance", noVariance);
    // Falls back to the start colour read above, so without finish keys a particle keeps its
    // colour, apart from variance. The end rotation below falls back to the start rotation in the
    // same way.
    m_endColor = readColor("finishColor", m_startColor);
    m_endColorVar = readColor("finishColorVariance", noVariance);

    m_startSize = readFloat(dictionary, "startParticleSize", 0);
    m_startSizeVar = readFloat(dictionary, "startParticleSizeVariance", 0);
    // The fallback is a marker, not a size: initParticle sees it and works out no size change.
    m_endSize = readFloat(dictionary, "finishParticleSize", kStartSizeEqualToEndSize);
    m_endSizeVar = readFloat(dictionary, "finishParticleSizeVariance", 0);

    // Goes to the node's own position. m_sourcePosition, which initParticle uses as the centre
    // inside the node, is left alone.
    setPosition(readFloat(dictionary, "sourcePositionx", 0), readFloat(dictionary, "sourcePositiony", 0));
    m_posVar = Point(readFloat(dictionary, "sourcePositionVariancex", 0),
                     readFloat(dictionary, "sourcePositionVariancey", 0));

    m_startSpin = readFloat(dictionary, "rotationStart", 0);
    m_startSpinVar = readFloat(dictionary, "rotationStartVariance", 0);
    m_endSpin = readFloat(dictionary, "rotationEnd", m_startSpin);
    m_endSpinVar = readFloat(dictionary, "rotationEndVariance", 0);

    const int mode = readInt(dictionary, "emitterType", 0);
    if (mode != 0 && mode != 1) log("ParticleSystem: %s: emitterType %d is not one, using gravity", name, mode);
    m_emitterMode = mode == 1 ? EmitterMode::Radius : EmitterMode::Gravity;
    // Both modes are read: a program may switch the mode later.
    m_gravityMode.gravity = Point(readFloat(dictionary, "gravityx", 0), readFloat(dictionary, "gravityy", 0));
    m_gravityMode.speed = readFloat(dictionary, "speed", 0);
    m_gravityMode.speedVar = readFloat(dictionary, "speedVariance", 0);
    m_gravityMode.radialAccel = readFloat(dictionary, "radialAcceleration", 0);
    // The shorter key wins over the longer one. The inner read is an argument and so runs in both
    // cases, which means an unusable longer key is logged even when the shorter one is good.
    m_gravityMode.radialAccelVar =
        readFloat(dictionary, "radialAccelVariance", readFloat(dictionary, "radialAccelerationVariance", 0));
    m_gravityMode.tangentialAccel = readFloat(dictionary, "tangentialAcceleration", 0);
    m_gravityMode.tangentialAccelVar =
        readFloat(dictionary, "tangentialAccelVariance", readFloat(dictionary, "tangentialAccelerationVariance", 0));
    // The radius runs from the file's maximum at birth to its minimum at the end of life.
    m_radiusMode.startRadius = readFloat(dictionary, "maxRadius", 0);
    m_radiusMode.startRadiusVar = readFloat(dictionary, "maxRadiusVariance", 0);
    m_radiusMode.endRadius = readFloat(dictionary, "minRadius", 0);
    m_radiusMode.endRadiusVar = readFloat(dictionary, "minRadiusVariance", 0);
    m_radiusMode.rotatePerSecond = readFloat(dictionary, "rotatePerSecond", 0);
    m_radiusMode.rotatePerSecondVar = readFloat(dictionary, "rotatePerSecondVariance", 0);

    // With 100 particles and a life of 2 seconds, the rate below becomes 50 a second.
    m_life = readFloat(dictionary, "particleLifespan", 0);
    m_lifeVar = readFloat(dictionary, "particleLifespanVariance", 0);
    // A full pool over one average life; without a life nothing would live to be seen.
    m_emissionRate = m_life > 0 ? static_cast<float>(m_totalParticles) / m_life : 0;

    const int positionType = readInt(dictionary, "positionType", 0);
    if (positionType < 0 || positionType > 2) {
        log("ParticleSystem: %s: positionType %d is not one, using free", name, positionType);
    }
    m_positionType = positionType == 1   ? PositionType::Relative
                     : positionType == 2 ? PositionType::Grouped
                                         : PositionType::Free;
    m_yCoordFlipped = readInt(dictionary, "yCoordFlipped", 1) != 0;

    // The result is ignored, so a system without a usable texture still initialises.
    loadTextureFromDictionary(dictionary, dirname);
    // The file's blend function against whatever texture the system ended up with.
    updateBlendFunc();
    return true;
}

float ParticleSystem::readFloat(const Value& dictionary, const char* key, float fallback) const {
    double value = 0;
    switch (readNumber(dictionary, key, value)) {
        case ReadResult::Missing: return fallback;
        case ReadResult::Unusable:
            log("ParticleSystem: %s: %s is not a number, using %g", m_configName.c_str(), key,
                static_cast<double>(fallback));
            return fallback;
        case ReadResult::Ok: break;
    }
    // Cannot overflow, as readNumber has turned away values beyond FLT_MAX.
    return static_cast<float>(value);
}

// Reads by way of float, which holds whole numbers exactly up to 16777216, enough for the blend
// factors and small mode numbers asked for here. Fractions are cut towards zero.
int ParticleSystem::readInt(const Value& dictionary, const char* key, int fallback) const {
    const float value = readFloat(dictionary, key, static_cast<float>(fallback));
    // Clamped before the conversion, which is undefined outside int's range.
    if (value >= 2147483520.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

bool ParticleSystem::loadTextureFromDictionary(const Value& dictionary, const std::string& dirname) {
    const char* name = m_configName.c_str();
    // A key holding something other than a string counts as absent.
    std::string fileName = dictionary["textureFileName"].isString() ? dictionary["textureFileName"].asString() : "";
    // Files authored on Windows name their textures with backslashes.
    std::replace(fileName.begin(), fileName.end(), '\\', '/');
    const std::string imageData =
        dictionary["textureImageData"].isString() ? dictionary["textureImageData"].asString() : "";
    if (fileName.empty() && imageData.empty()) return false;
    std::string path;
    // With dirname "fx/", the name "a/b.png" becomes "fx/a/b.png"; a name starting with a slash is
    // used as it is.
    if (!fileName.empty()) path = (fileName[0] == '/' || dirname.empty()) ? fileName : dirname + fileName;

    TextureCache* cache = TextureCache::getInstance();
    Texture2D* texture = nullptr;
    // Checked first so that a missing file falls through to the embedded image without a failed-read notice.
    if (!path.empty() && (cache->textureForKey(path) ||
                          FileUtils::getInstance()->isFileExist(FileUtils::getInstance()->fullPathForFilename(path)))) {
        texture = cache->addImage(path);
    }
    // Also reached when the file exists but gave no texture, so the embedded picture backs up both
    // cases.
    if (!texture && !imageData.empty()) {
        // Without a name, systems with the same embedded picture still share one texture.
        const std::string key =
            path.empty() ? "textureImageData:" + std::to_string(std::hash<std::string>{}(imageData)) : path;
        // Asking the cache first saves decoding the picture again. Where there is a path it is the
        // key, so a later system naming the same file finds the embedded picture in the first
        // lookup above.
        texture = cache->textureForKey(key);
        if (!texture) texture = textureFromImageData(imageData, key);
    }
    if (!texture) {
        log("ParticleSystem: %s: no texture from '%s'%s", name, fileName.c_str(),
            imageData.empty() ? " and no textureImageData" : " nor from textureImageData");
        return false;
    }
    setTexture(texture);
    return true;
}

// Undoes the layers from the outside in: base64, then gzip or zlib if its header is there, then
// the image format. Null means one of the steps failed, and loadTextureFromDictionary then reports
// that there is no texture.
Texture2D* ParticleSystem::textureFromImageData(const std::string& base64, const std::string& key) {
    const char* name = m_configName.c_str();
    std::vector<unsigned char> bytes;
    if (!base64Decode(base64, bytes) || bytes.empty()) {
        log("ParticleSystem: %s: textureImageData is not base64", name);
        return nullptr;
    }
    if (hasGzipOrZlibHeader(bytes.data(), bytes.size())) {
        std::vector<unsigned char> plain;
        InflateLimits limits;
        // A few compressed bytes can expand enormously, so the output size is bounded before
        // inflating.
        limits.maxSize = kMaxInflatedImageBytes;
        if (!inflateData(bytes.data(), bytes.size(), plain, limits)) {
            log("ParticleSystem: %s: textureImageData does not inflate", name);
            return nullptr;
        }
        bytes.swap(plain);
    }
    Image* image = new Image();
    Texture2D* texture = nullptr;
    if (image->initWithData(bytes.data(), bytes.size())) {
        texture = TextureCache::getInstance()->addImage(image, key);
    } else {
        log("ParticleSystem: %s: textureImageData is not a readable image", name);
    }
    // Gives back the reference from new, whether or not the image could be read.
    image->release();
    return texture;
}

// --- properties ---

void ParticleSystem::setTotalParticles(unsigned count) {
    count = std::min(count, kMaxParticles);
    // Lowered before the pool shrinks, so no live index lies past its end; the particles in the
    // last slots are dropped. The emission rate keeps its old value.
    m_particleCount = std::min(m_particleCount, count);
    allocateParticles(count);
}

// Keeps m_totalParticles equal to the pool's size, which bounds the loop in emitStep. Resizing may
// move the pool, so a reference to a particle must not be held across this call.
bool ParticleSystem::allocateParticles(unsigned count) {
    m_particles.resize(count);
    m_totalParticles = count;
    return true;
}

void ParticleSystem::setTexture(Texture2D* texture) {
    assignRetained(m_texture, texture);
    // After the assignment, because it asks the new texture about its alpha.
    updateBlendFunc();
}

// Takes the function as given, even if it does not suit the texture. A later setTexture can still
// exchange one alpha pair for the other.
void ParticleSystem::setBlendFunc(const BlendFunc& blend) {
    m_blendFunc = blend;
    // With GL_ONE as the source factor, blending no longer multiplies the colour by alpha, so for
    // a premultiplied texture fading has to scale the colour as well.
    m_opacityModifyRGB = m_texture && m_texture->hasPremultipliedAlpha() && m_blendFunc.src == GL_ONE;
}

void ParticleSystem::updateBlendFunc() {
    const bool premultiplied = m_texture && m_texture->hasPremultipliedAlpha();
    // Plain alpha blending follows the texture's alpha kind; any other function was chosen on purpose.
    if (premultiplied && m_blendFunc == kBlendStraightAlpha) m_blendFunc = kBlendPremultiplied;
    // The way back, for when a premultiplied texture is replaced by a plain one or taken away.
    if (!premultiplied && m_blendFunc == kBlendPremultiplied) m_blendFunc = kBlendStraightAlpha;
    m_opacityModifyRGB = premultiplied && m_blendFunc.src == GL_ONE;
}

void ParticleSystem::setBlendAdditive(bool additive) {
    if (additive) {
        setBlendFunc(BlendFunc{GL_SRC_ALPHA, GL_ONE});
    } else {
        // The earlier function is not remembered: switching additive off picks the alpha pair that
        // fits the texture.
        setBlendFunc(m_texture && m_texture->hasPremultipliedAlpha() ? kBlendPremultiplied : kBlendStraightAlpha);
    }
}

// Recognises just the pair set by setBlendAdditive; GL_ONE with GL_ONE does not count.
bool ParticleSystem::isBlendAdditive() const { return m_blendFunc.src == GL_SRC_ALPHA && m_blendFunc.dst == GL_ONE; }

// The result lies in [-1, 1): a draw of 0 gives -1, and the largest, 16777215, gives 1 - 2^-23.
float ParticleSystem::randomMinus1To1() {
    // 24 bits: exactly representable in a float.
    return static_cast<float>(m_random() >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

// --- lifecycle ---

void ParticleSystem::onEnter() {
    // Has to come first: it sets m_running, and scheduleUpdate would otherwise register the update
    // as paused.
    Node::onEnter();
    if (m_scheduleUpdateOnEnter) scheduleUpdate();
}

void ParticleSystem::onExit() {
    // Off the scheduler, which would otherwise keep the system alive.
    unscheduleUpdate();
    Node::onExit();
}

void ParticleSystem::setScheduleUpdateOnEnter(bool value) {
    m_scheduleUpdateOnEnter = value;
    // Outside a running scene the flag is just remembered for the next onEnter.
    if (!m_running) return;
    if (value) {
        scheduleUpdate();
    } else {
        unscheduleUpdate();
    }
}

// Ends emission alone; particles already living play out their time in update.
void ParticleSystem::stopSystem() {
    m_active = false;
    m_elapsed = m_duration;
    m_emitCounter = 0;
}

void ParticleSystem::resetSystem() {
    m_active = true;
    m_elapsed = 0;
    m_emitCounter = 0;
    // The particles are not removed here: the next update finds their time used up and drops them.
    // Until then they still fill the pool.
    for (unsigned i = 0; i < m_particleCount; ++i) m_particles[i].timeToLive = 0;
}

bool ParticleSystem::addParticle() {
    if (isFull()) return false;
    // Live particles fill the front of the pool without gaps, so the first free slot is at
    // m_particleCount. It is counted once it has been filled in.
    Particle& particle = m_particles[m_particleCount];
    initParticle(particle);
    ++m_particleCount;
    return true;
}

// Fills the gap with the last live particle, so the cost does not grow with the pool, but the
// order changes. Removing index 1 of 5 copies slot 4 into slot 1 and leaves 4.
void ParticleSystem::removeParticleAt(unsigned index) {
    if (index >= m_particleCount) return;
    const unsigned last = m_particleCount - 1;
    if (index != last) m_particles[index] = m_particles[last];
    m_particleCount = last;
}

// --- emission ---

void ParticleSystem::initParticle(Particle& p) {
    // Slots are reused, so whatever the previous particle left is wiped first.
    p = Particle();
    // A life of 2 with variance 0.5 falls between 1.5 and 2.5; a variance larger than the life can
    // ask for less than nothing, which becomes 0. With a fixed seed the outcome depends on the
    // number of draws, so an extra one here shifts those that follow.
    p.timeToLive = std::max(0.0f, m_life + m_lifeVar * randomMinus1To1());
    const float inverseLife = p.timeToLive > kMinLifeForDeltas ? 1.0f / p.timeToLive : 0.0f;

    p.pos.x = m_sourcePosition.x + m_posVar.x * randomMinus1To1();
    p.pos.y = m_sourcePosition.y + m_posVar.y * randomMinus1To1();

    const auto varied = [this](const Color4F& base, const Color4F& variance) {
        Color4F c(base.r + variance.r * randomMinus1To1(), base.g + variance.g * randomMinus1To1(),
                  base.b + variance.b * randomMinus1To1(), base.a + variance.a * randomMinus1To1());
        return clampColor(c);
    };
    const Color4F start = varied(m_startColor, m_startColorVar);
    const Color4F end = varied(m_endColor, m_endColorVar);
    p.color = start;
    // Change per second: red going from 1 to 0 in a life of 2 seconds gives -0.5. Both ends are
    // clamped, so the values between them stay within 0 and 1.
    p.deltaColor = Color4F((end.r - start.r) * inverseLife, (end.g - start.g) * inverseLife,
                           (end.b - start.b) * inverseLife, (end.a - start.a) * inverseLife);

    p.size = std::max(0.0f, m_startSize + m_startSizeVar * randomMinus1To1());
    // For the marker value no end size is drawn, and deltaSize stays as Particle() set it.
    if (m_endSize != kStartSizeEqualToEndSize) {
        const float endSize = std::max(0.0f, m_endSize + m_endSizeVar * randomMinus1To1());
        p.deltaSize = (endSize - p.size) * inverseLife;
    }

    p.rotation = m_startSpin + m_startSpinVar * randomMinus1To1();
    const float endSpin = m_endSpin + m_endSpinVar * randomMinus1To1();
    p.deltaRotation = (endSpin - p.rotation) * inverseLife;

    // Notes where the system is at birth, in the same space that currentEmitterPosition uses
    // later; drawPosition takes the difference. Grouped particles move with the system and need no
    // such record.
    if (m_positionType == PositionType::Free) {
        p.startPos = convertToWorldSpace(Point());
    } else if (m_positionType == PositionType::Relative) {
        p.startPos = m_position;
    }

    // Comes last: it needs timeToLive, and in radius mode it replaces the position drawn above.
    initMotion(p, m_sourcePosition);
}

void ParticleSystem::initMotion(Particle& p, const Point& centre) {
    const float angle = degreesToRadians(m_angle + m_angleVar * randomMinus1To1());
    if (m_emitterMode == EmitterMode::Gravity) {
        const float speed = m_gravityMode.speed + m_gravityMode.speedVar * randomMinus1To1();
        // A velocity in units per second: angle 90 and speed 60 give about (0, 60).
        p.gravityMode.dir = Point(std::cos(angle), std::sin(angle)) * speed;
        p.gravityMode.radialAccel = m_gravityMode.radialAccel + m_gravityMode.radialAccelVar * randomMinus1To1();
        p.gravityMode.tangentialAccel =
            m_gravityMode.tangentialAccel + m_gravityMode.tangentialAccelVar * randomMinus1To1();
    } else {
        const float startRadius =
            std::max(0.0f, m_radiusMode.startRadius + m_radiusMode.startRadiusVar * randomMinus1To1());
        p.radiusMode.radius = startRadius;
        // With the marker value no end radius is drawn and no change is worked out.
        if (m_radiusMode.endRadius != kStartRadiusEqualToEndRadius) {
            const float endRadius =
                std::max(0.0f, m_radiusMode.endRadius + m_radiusMode.endRadiusVar * randomMinus1To1());
            // From radius 100 to 0 in 4 seconds gives -25 a second.
            p.radiusMode.deltaRadius = perSecondOverLife(startRadius, endRadius, p.timeToLive);
        }
        p.radiusMode.angle = angle;
        // Stored in radians, like angle, so that moveAround can add one to the other directly.
        p.radiusMode.degreesPerSecond =
            degreesToRadians(m_radiusMode.rotatePerSecond + m_radiusMode.rotatePerSecondVar * randomMinus1To1());
        // On its circle from the start, not at the centre until its first step.
        p.pos = centre + Point(std::cos(angle), std::sin(angle)) * startRadius;
    }
}

// Gives 0 for lives too short to divide by, the same rule that initParticle uses for its rates.
float ParticleSystem::perSecondOverLife(float from, float to, float life) const {
    const float inverseLife = life > kMinLifeForDeltas ? 1.0f / life : 0.0f;
    return (to - from) * inverseLife;
}

bool ParticleSystem::emitStep(float& dt) {
    // A stopped system emits nothing, but true lets update carry on with the particles still
    // alive.
    if (!m_active) return true;
    if (m_emissionRate > 0) {
        // At 50 a second the interval is 0.02. A step of 0.05 emits two particles and leaves about
        // 0.01 in the counter for the next step, so the rate holds whatever the frame time.
        const float interval = 1.0f / m_emissionRate;
        // While the pool is full no time is saved up, which would otherwise come out as a burst
        // once slots free up.
        if (m_particleCount < m_totalParticles) m_emitCounter += dt;
        // A disabled emitter gathers no time either, though the elapsed time below still runs
        // towards the duration.
        if (!m_emitterEnabled) m_emitCounter = 0;
        // Bounded by the pool however long the step or short the interval.
        while (m_particleCount < m_totalParticles && m_emitCounter >= interval) {
            addParticle();
            m_emitCounter -= interval;
        }
    }
    m_elapsed += dt;
    // A negative duration does not end the system. The check follows the emission, so the step
    // that passes the end still emits.
    if (m_duration >= 0 && m_elapsed > m_duration) stopSystem();
    return true;
}

// --- the step ---

void ParticleSystem::update(float dt) {
    if (!emitStep(dt)) return;
    // Worked out once, as the particles of one step share it.
    const Point current = currentEmitterPosition();
    m_particleIdx = 0;
    while (m_particleIdx < m_particleCount) {
        Particle& particle = m_particles[m_particleIdx];
        particle.timeToLive -= dt;
        // Particles just added by emitStep are aged by the whole step too, so one whose life is no
        // longer than dt is removed without being handed on for drawing.
        if (particle.timeToLive > 0) {
            updateParticle(particle, dt);
            updateQuadWithParticle(particle, drawPosition(particle, current));
            ++m_particleIdx;
        } else {
            // The last particle moves into this slot and is updated next.
            removeParticleAt(m_particleIdx);
        }
    }
    postStep();
    // Waits for both: emission has ended and the last particle is gone. It stands last because it
    // takes the system out of the scene.
    if (!m_active && m_particleCount == 0 && m_autoRemoveOnFinish) finishAndRemove();
}

Point ParticleSystem::currentEmitterPosition() const {
    switch (m_positionType) {
        case PositionType::Free: return convertToWorldSpace(Point());
        case PositionType::Relative: return m_position;
        case PositionType::Grouped: break;
    }
    // Grouped particles are drawn at their own position, so drawPosition does not use this value.
    return Point();
}

void ParticleSystem::updateParticle(Particle& particle, float dt) {
    moveParticle(particle, dt);
    updateParticleLook(particle, dt);
}

void ParticleSystem::moveParticle(Particle& p, float dt) { moveAround(p, dt, m_sourcePosition); }

void ParticleSystem::moveAround(Particle& p, float dt, const Point& centre) {
    if (m_emitterMode == EmitterMode::Gravity) {
        const Point offset = p.pos - centre;
        const float distance = offset.length();
        // A particle exactly on the centre has no direction; the check avoids dividing by zero and
        // leaves gravity as its sole acceleration.
        const Point radial = distance > 0 ? offset * (1.0f / distance) : Point();
        // A quarter turn counter-clockwise from the radial direction.
        const Point tangential(-radial.y, radial.x);
        const Point accel =
            radial * p.gravityMode.radialAccel + tangential * p.gravityMode.tangentialAccel + m_gravityMode.gravity;
        // The velocity changes first and the position uses the new one: from rest with gravity -10
        // and a step of 0.1, the velocity becomes -1 and the particle moves by -0.1.
        p.gravityMode.dir = p.gravityMode.dir + accel * dt;
        p.pos = p.pos + p.gravityMode.dir * dt;
    } else {
        p.radiusMode.angle += p.radiusMode.degreesPerSecond * dt;
        // Stopped at the centre, since a negative radius would carry the particle out on the
        // opposite side.
        p.radiusMode.radius = std::max(0.0f, p.radiusMode.radius + p.radiusMode.deltaRadius * dt);
        // Computed afresh from angle and radius, so errors in the position do not add up from step
        // to step.
        p.pos = centre + Point(std::cos(p.radiusMode.angle), std::sin(p.radiusMode.angle)) * p.radiusMode.radius;
    }
}

// Colours need no clamp here: update stops calling once the life is used up, so they do not run
// past their end value except by rounding. The size is clamped because rounding could take it just
// below zero.
void ParticleSystem::updateParticleLook(Particle& p, float dt) {
    p.color.r += p.deltaColor.r * dt;
    p.color.g += p.deltaColor.g * dt;
    p.color.b += p.deltaColor.b * dt;
    p.color.a += p.deltaColor.a * dt;
    p.size = std::max(0.0f, p.size + p.deltaSize * dt);
    p.rotation += p.deltaRotation * dt;
}

// A free particle at 5, emitted with the system at 100, is drawn at 5 - 30 = -25 once the system
// stands at 130. Seen from there that is 105, the place where it was before the move.
Point ParticleSystem::drawPosition(const Particle& particle, const Point& currentPosition) const {
    if (m_positionType == PositionType::Grouped) return particle.pos;
    // Undo the system's movement since the particle was emitted.
    return particle.pos - (currentPosition - particle.startPos);
}

// Does nothing at this level; update passes in the surviving particles one by one, with the
// position to draw them at.
void ParticleSystem::updateQuadWithParticle(const Particle& particle, const Point& newPosition) {
    (void)particle;
    (void)newPosition;
}

void ParticleSystem::finishAndRemove() {
    unscheduleUpdate();
    // Without a parent there is nothing to leave, and having come off the scheduler is enough to
    // end the updates.
    if (!m_parent) return;
    // Alive until the pool drains: the caller of update may still touch the system.
    retain();
    // Pairs with the retain above, so the extra reference lasts until the pool drains.
    autorelease();
    removeFromParentAndCleanup(true);
}

}  // namespace engine
