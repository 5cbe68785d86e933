#pragma once

// The proxy password is never stored in clear. It is sealed with a secret key
// that belongs to the user: 32 random bytes in "password.key" of the user's
// configuration folder for the program, made on first use with mode 0600 (the
// folder 0700). Another account has another key, so a settings file copied
// from it gives an empty password here.
//
// A key file whose mode lets other users read or write it (anything but
// 0600) is refused and never rewritten. The refusal takes the vault's error
// path: ProtectPassword (saving the options) throws std::system_error whose
// text names the file and says to make it 0600; UnprotectPassword (loading
// the settings), which never throws, reads the password as empty.

#include <filesystem>
#include <string>
#include <string_view>

#include "settings/SecretText.h"

namespace quarvel {

// $XDG_CONFIG_HOME/quarvel when that is an absolute path, else
// ~/.config/quarvel.
std::filesystem::path VaultFolder();
std::filesystem::path VaultKeyFile();

// The stored form starts with this prefix, which tells it from a plain
// password written by an earlier release.
inline constexpr std::string_view kProtectedPrefix = "{QVP1}";

bool IsProtectedPassword(std::string_view stored);

// The stored form of `password`: the prefix followed by the base64 of a
// random nonce and the sealed password. An empty password is stored as an
// empty value and needs no key. Makes the key on first use; throws
// std::system_error naming the key file when it cannot be made or read. The
// password itself never appears in an error text.
std::string ProtectPassword(std::string_view password);

// The password a stored value holds: a protected value is opened with the
// user's key (into protected memory, never into a plain string); a plain
// value is the password itself. A protected value that cannot be opened (no
// key, another user's key, damaged text) gives "", and `problem`, when
// given, says why when the user can mend it: a key file open to other users
// is named with the remedy. Never throws and never makes a key.
SecretText UnprotectPassword(std::string_view stored, std::string* problem = nullptr);

}  // namespace quarvel
