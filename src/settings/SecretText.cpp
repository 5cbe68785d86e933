#include "settings/SecretText.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace quarvel {

namespace {

void StartSodium() {
  // sodium_init is safe to call again and from several threads.
  if (sodium_init() < 0) std::abort();
}

// Protected memory for `size` bytes and a final NUL, so that a C library
// that wants a C string can be handed Data(). The memory ends at a guard
// page, so its start is aligned only when its size is: it is rounded up to
// 16 bytes, which lets a C record live in it too.
char* Allocate(std::size_t size) {
  StartSodium();
  void* memory = sodium_malloc((size + 1 + 15) / 16 * 16);
  if (memory == nullptr) throw std::bad_alloc();
  static_cast<char*>(memory)[size] = '\0';
  return static_cast<char*>(memory);
}

}  // namespace

SecretText::SecretText(std::string_view text) {
  Assign(text);
}

SecretText SecretText::OfSize(std::size_t size) {
  SecretText text;
  text.data_ = Allocate(size);
  std::memset(text.data_, 0, size);
  text.size_ = size;
  return text;
}

SecretText::~SecretText() {
  Clear();
}

SecretText::SecretText(const SecretText& other) {
  Assign(other.View());
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) Assign(other.View());
  return *this;
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretText::Assign(std::string_view text) {
  char* fresh = nullptr;
  if (!text.empty()) {
    fresh = Allocate(text.size());
    std::memcpy(fresh, text.data(), text.size());
  }
  Clear();
  data_ = fresh;
  size_ = text.size();
}

void SecretText::Clear() {
  // sodium_free wipes the bytes before it gives the pages back.
  if (data_ != nullptr) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

std::uint64_t SecretText::Fingerprint() const {
  if (size_ == 0) return 0;
  StartSodium();
  static std::once_flag once;
  static std::array<unsigned char, crypto_shorthash_KEYBYTES> key{};
  std::call_once(once, [] { randombytes_buf(key.data(), key.size()); });
  std::array<unsigned char, crypto_shorthash_BYTES> hash{};
  crypto_shorthash(hash.data(), reinterpret_cast<const unsigned char*>(data_), size_, key.data());
  std::uint64_t value = 0;
  for (const unsigned char byte : hash) value = (value << 8) | byte;
  return value == 0 ? 1 : value;
}

}  // namespace quarvel
