#pragma once

#include <string>

namespace quarvel {

// The desktop's services: the "open" verb and the help window.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens a local document (a path) with its associated program.
  virtual void OpenDocument(const std::string& path) = 0;
  // Opens a web address in the user's browser.
  virtual void OpenUrl(const std::string& url) = 0;
  // Shows the help at a context number; 0 shows the contents.
  virtual void ShowHelp(int context) = 0;
};

}  // namespace quarvel
