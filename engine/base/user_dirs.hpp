// The per-user data directory of an application, as the platform places it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vonel::base {

// The user's home directory: $HOME when set and not empty, else the password database's entry;
// none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The application's per-user data directory (not created): on macOS
// ~/Library/Application Support/<app>, elsewhere $XDG_DATA_HOME/<app> when that variable holds an
// absolute path, else ~/.local/share/<app>. None without a home directory.
std::optional<std::filesystem::path> user_data_dir(std::string_view app);

}  // namespace vonel::base
