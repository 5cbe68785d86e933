#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarvel {

// Replaces the contents of `target` with `bytes`: they go to a temporary file
// beside it, which is synced and then renamed over it, so that a crash or a
// full disk never leaves half a file. `mode` sets the new file's permission
// bits (else the default for a new file). Throws std::system_error naming the
// target; the temporary file is removed again on failure.
void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> mode = std::nullopt);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace quarvel
