// A directory under /tmp that exists for the life of the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Path of name inside the directory, as text.
    std::string File(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Writes bytes to path, replacing the file.
void WriteFile(const std::string& path, std::string_view bytes);
// Returns the bytes of path, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace kel::test
