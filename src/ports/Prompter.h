#pragma once

#include <optional>
#include <string>

namespace quarvel {

enum class MessageIcon { None, Information, Warning, Error };

// The answer of a question with Yes, No and Cancel.
enum class Answer { Yes, No, Cancel };

// What an open or a save dialog shows: its title and its filter in the
// form "Text Files (*.txt)|*.txt|All Files (*.*)|*.*" (pairs of a name and
// its patterns), the first pair selected.
struct FileQuestion {
  std::string title;
  std::string filter;
};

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

  // A question with Yes, No and Cancel. A prompter without a user answers
  // Cancel.
  virtual Answer AskYesNoCancel(const std::string& text) {
    static_cast<void>(text);
    return Answer::Cancel;
  }
  // The open dialog: the full name of an existing file that is not
  // read-only, or nothing for Cancel. Choosing a file leaves the process's
  // current directory as it is. A prompter without a user answers Cancel.
  virtual std::optional<std::string> AskOpenFile(const FileQuestion& question) {
    static_cast<void>(question);
    return std::nullopt;
  }
  // The save dialog: the full name of a file to write (it may exist; the
  // dialog refuses a read-only one and does not ask about overwriting), or
  // nothing for Cancel.
  virtual std::optional<std::string> AskSaveFile(const FileQuestion& question) {
    static_cast<void>(question);
    return std::nullopt;
  }
};

}  // namespace quarvel
