#pragma once

#include <string>

namespace quarvel {

enum class MessageIcon { None, Information, Warning, Error };

// Message, confirmation and input boxes with the system's exact texts.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A box with one OK button.
  virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // An input box; Cancel returns the initial text unchanged.
  virtual std::string Input(const std::string& title, const std::string& prompt,
                            const std::string& initial) = 0;
};

}  // namespace quarvel
