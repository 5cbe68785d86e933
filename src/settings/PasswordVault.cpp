#include "settings/PasswordVault.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace quarvel {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

void InitSodium() {
  if (sodium_init() < 0) {
    throw std::system_error(ENOSYS, std::generic_category(), "the crypto library cannot start");
  }
}

// ReadKey's error for a key file that others may read or write.
constexpr int kKeyOpenToOthers = -1;

[[noreturn]] void ThrowKeyError(int error, const std::filesystem::path& file) {
  if (error == kKeyOpenToOthers) {
    throw std::system_error(EACCES, std::generic_category(),
                            "the key for the proxy password in " + file.string() +
                                " is open to other users and is not used; make it 0600 "
                                "(chmod 600 '" +
                                file.string() + "')");
  }
  throw std::system_error(error, std::generic_category(),
                          "the key for the proxy password cannot be kept in " + file.string());
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Makes every missing folder of `folder` with mode 0700.
bool MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path sofar;
  for (const auto& part : folder) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the key; false with `error` set when there is none or it is unusable.
// A key that the file's mode lets others read (or write) is refused with
// kKeyOpenToOthers: it may be known to them, so it seals nothing, and it is
// left as it is, since a new key would make every stored password unreadable.
bool ReadKey(const std::filesystem::path& file, Key& key, int& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = kKeyOpenToOthers;
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) {
    error = EINVAL;
  } else {
    size_t have = 0;
    while (have < key.size()) {
      const ssize_t got = ::read(fd, key.data() + have, key.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    ok = have == key.size();
    if (!ok) error = EIO;
  }
  ::close(fd);
  return ok;
}

// Makes a new key in a temporary file and links it into place, so that no
// one ever reads half a key; when another process made one first, that one
// is used.
void MakeKey(const std::filesystem::path& file, Key& key) {
  if (!MakePrivateFolders(file.parent_path())) ThrowKeyError(errno, file);
  const std::filesystem::path temp =
      file.parent_path() / (file.filename().string() + ".new" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) ThrowKeyError(errno, file);
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;
  size_t put = 0;
  while (!error && put < fresh.size()) {
    const ssize_t n = ::write(fd, fresh.data() + put, fresh.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    put += static_cast<size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  sodium_memzero(fresh.data(), fresh.size());
  if (!error && ::link(temp.c_str(), file.c_str()) != 0) {
    // EEXIST: another process was quicker; its key is read below. Without
    // hard links the rename still puts a whole key in place.
    if (errno != EEXIST && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  }
  ::unlink(temp.c_str());
  if (error) ThrowKeyError(error, file);
  int readError = 0;
  if (!ReadKey(file, key, readError)) ThrowKeyError(readError, file);
}

}  // namespace

std::filesystem::path VaultFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::filesystem::path(config) / "quarvel";
  }
  return HomeFolder() / ".config" / "quarvel";
}

std::filesystem::path VaultKeyFile() {
  return VaultFolder() / "password.key";
}

bool IsProtectedPassword(std::string_view stored) {
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::string ProtectPassword(std::string_view password) {
  if (password.empty()) return {};
  InitSodium();
  const std::filesystem::path file = VaultKeyFile();
  // Without a home folder the key would land in whatever folder is current.
  if (!file.is_absolute()) ThrowKeyError(ENOENT, file);
  KeyHolder holder;
  int error = 0;
  if (!ReadKey(file, holder.key, error)) {
    if (error != ENOENT) ThrowKeyError(error, file);
    MakeKey(file, holder.key);
  }

  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    password.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, holder.key.data());

  std::string encoded(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  return std::string(kProtectedPrefix) + encoded;
}

SecretText UnprotectPassword(std::string_view stored, std::string* problem) {
  if (!IsProtectedPassword(stored)) return SecretText(stored);
  if (sodium_init() < 0) return {};
  const std::string_view encoded = stored.substr(kProtectedPrefix.size());
  if (encoded.empty()) return {};
  std::vector<unsigned char> sealed(encoded.size());
  size_t sealedSize = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &sealedSize, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  const std::filesystem::path file = VaultKeyFile();
  KeyHolder holder;
  int error = 0;
  if (!file.is_absolute()) return {};
  if (!ReadKey(file, holder.key, error)) {
    if (error == kKeyOpenToOthers && problem != nullptr) {
      *problem = "The proxy password cannot be read: its key " + file.string() +
                 " is open to other users and is not used, so the proxy login goes without "
                 "a password. Make the key private (chmod 600 '" +
                 file.string() + "') and start again.";
    }
    return {};
  }
  const unsigned char* nonce = sealed.data();
  const unsigned char* box = sealed.data() + crypto_secretbox_NONCEBYTES;
  const size_t boxSize = sealedSize - crypto_secretbox_NONCEBYTES;
  SecretText password = SecretText::OfSize(boxSize - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.Data()), box, boxSize,
                                 nonce, holder.key.data()) != 0) {
    return {};
  }
  return password;
}

}  // namespace quarvel
