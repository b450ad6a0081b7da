// The data files a block write has open: each file is opened once while a block writes
// its chunks and headers into it, and closed when the block ends, so that other programs
// see every file closed between blocks as before.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/data_files.h"
#include "util/file_descriptor.h"

namespace kel {

class BlockFiles {
public:
    // Returns a descriptor open for writing on path (opened at its first use in the
    // block); -1 when the file does not open.
    int Open(const FullFilePath& path) {
        for (const auto& [name, fd] : files_)
            if (name == path.text)
                return fd.get();
        FileDescriptor fd = OpenForWritingNoFollow(path.text);
        if (!fd)
            return -1;
        return Keep(path, std::move(fd));
    }
    // Keeps fd (a file just created) as the open file of path; returns it.
    int Keep(const FullFilePath& path, FileDescriptor fd) {
        Forget(path);
        files_.emplace_back(path.text, std::move(fd));
        return files_.back().second.get();
    }
    // Closes path's descriptor (the file was removed, or one of the same name replaces it).
    void Forget(const FullFilePath& path) {
        std::erase_if(files_, [&path](const auto& entry) { return entry.first == path.text; });
    }
    void CloseAll() { files_.clear(); }

private:
    std::vector<std::pair<std::string, FileDescriptor>> files_;
};

} // namespace kel
