// VeskPatcher placeholder until the patcher lands: every start ends at once with the router's error text,
// so the patch-phase script goes on with the packaged content.
#include "patcher/vesk_patcher.h"

#include <fstream>

#include "engine/file_utils.h"
#include "engine/log.h"

namespace patcher {

VeskPatcher* VeskPatcher::ms_instance = nullptr;
std::string VeskPatcher::s_dataVersion;

VeskPatcher* VeskPatcher::GetInstance() {
    if (!ms_instance) ms_instance = new VeskPatcher();
    return ms_instance;
}

void VeskPatcher::destroyInstance() {
    delete ms_instance;
    ms_instance = nullptr;
}

VeskPatcher::~VeskPatcher() { WaitForPatchThread(); }

void VeskPatcher::Init(const std::vector<std::string>& excludedPrefixes) {
    m_excludedPrefixes = excludedPrefixes;
}

bool VeskPatcher::Start() {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_progress = Progress();
    m_userDecision = 0;
    // No router request is made yet: the run ends as one whose version request failed.
    m_progress.result = "download error/version";
    return false;
}

void VeskPatcher::WaitForPatchThread() {
    if (m_patchThread.joinable()) m_patchThread.join();
}

VeskPatcher::Progress VeskPatcher::GetPatchProgress() const {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_progress;
}

void VeskPatcher::AcceptDownload() { m_userDecision = 1; }

void VeskPatcher::CancelDownload() { m_userDecision = 2; }

int VeskPatcher::GetUserDecision() const { return m_userDecision; }

std::string VeskPatcher::GetVersionInfo() const { return m_versionInfo; }

std::string VeskPatcher::GetDataVersion() const { return m_dataVersion; }

const char* VeskPatcher::GetMetadata(const std::string&) const { return nullptr; }

int VeskPatcher::UnzipFilesFromResource(const std::string&, bool) { return 0; }

void VeskPatcher::InvalidatePatch() {
    engine::log("[VeskPatcher] invalidate patch");
    std::ofstream marker(GetInvalidPatchFilePath(), std::ios::binary | std::ios::trunc);
}

std::string VeskPatcher::GetInvalidPatchFilePath() const {
    return engine::FileUtils::getInstance()->getWritablePath() + "invalid_patch";
}

}  // namespace patcher
