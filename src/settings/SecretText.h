#pragma once

// Text that must not outlive its use or land in a core dump: the proxy
// password and what is made of it. The bytes live in memory of their own
// (guard pages around it, locked in RAM and marked not to be dumped on
// Linux), which is wiped when it is freed. Copies make new such memory, so
// no copy of the text ever lies in ordinary heap memory; code that needs the
// bytes reads them through View() and keeps no copy of its own.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarvel {

class SecretText {
 public:
  SecretText() = default;
  // Copies `text` into protected memory. Not explicit, so that a password
  // can be set from a literal or a view.
  SecretText(std::string_view text);  // NOLINT(google-explicit-constructor)
  SecretText(const char* text) : SecretText(std::string_view(text)) {}  // NOLINT
  // `size` zero bytes, to be filled through Data().
  static SecretText OfSize(std::size_t size);
  ~SecretText();
  SecretText(const SecretText& other);
  SecretText& operator=(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;

  std::string_view View() const { return {data_, size_}; }
  char* Data() { return data_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Clear();

  // A keyed hash of the text (the key random and kept for this process), so
  // that two requests can be told apart by their password without a copy
  // of it; 0 for an empty text.
  std::uint64_t Fingerprint() const;

  friend bool operator==(const SecretText& a, std::string_view b) { return a.View() == b; }

 private:
  void Assign(std::string_view text);

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarvel
