#pragma once

#include <filesystem>
#include <string>

namespace glossd::testing {

// A fresh directory under the system's temp dir, removed with everything in it.
// Socket paths live here, so parallel tests never meet.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace glossd::testing
