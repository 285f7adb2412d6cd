// Temporary profiles for the provider tests: an ordinary profile whose folders lie in a
// fresh temporary folder, or a real candidate profile prepared there.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/dirs.h"
#include "support/temp_dir.h"
#include "providers/provider_profile.h"
#include "store/profile.h"

namespace kestrane::providers::testing {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end.
struct TempDir : kestrane::testing::TempDir {
  TempDir() : kestrane::testing::TempDir("kestrane-providers") {}
};

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The mode of a program file the tests write.
inline constexpr auto kExec = fs::perms::owner_all;

inline void write_file(const fs::path& p, std::string_view text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, perms);
}

inline platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// A profile of our own: an ordinary one with its folders under tmp, or a candidate
// profile whose root is tmp/"candidate". HOME is tmp/"home"; PATH is path.
class TestProfile {
public:
    explicit TestProfile(bool candidate = false, std::string path = "") {
        fs::create_directories(tmp_ / "home");
        if (candidate) {
            auto prepared = store::prepare_candidate_root((tmp_ / "candidate").string(),
                                                          env_of({{"HOME", (tmp_ / "home").string()}}));
            if (!prepared) throw std::runtime_error(prepared.error());
            candidate_.emplace(std::move(*prepared));
            profile_.candidate = &*candidate_;
            profile_.dirs = store::profile_dirs_for(&*candidate_, env_of({}));
        } else {
            fs::path base = tmp_ / "profile";
            profile_.dirs = store::ProfileDirs{base / "config", base / "data", base / "data"};
        }
        profile_.home = tmp_ / "home";
        profile_.environment = {"PATH=" + path, "HOME=" + (tmp_ / "home").string()};
    }
    const ProviderProfile& operator*() const { return profile_; }
    const ProviderProfile* operator->() const { return &profile_; }
    ProviderProfile& get() { return profile_; }
    const fs::path& tmp() const { return tmp_.path(); }
    const store::CandidateProfile* candidate() const { return profile_.candidate; }

private:
    TempDir tmp_;
    std::optional<store::CandidateProfile> candidate_;
    ProviderProfile profile_;
};

}  // namespace kestrane::providers::testing
