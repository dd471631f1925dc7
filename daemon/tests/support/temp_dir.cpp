#include "temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace glossd::testing {

TempDir::TempDir() {
    // Short names keep socket paths well inside sun_path's 108 bytes.
    std::string pattern = (std::filesystem::temp_directory_path() / "glossd-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace glossd::testing
