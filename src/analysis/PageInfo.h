#pragma once

#include <string>

namespace quarvel {

// The values of the page being processed, in the order of the database record.
struct PageInfo {
  std::string Title;
  std::string Description;
  std::string Keywords;
  std::string URL;
  std::string LastModified;
  std::string FileSize;
  std::string Email;
};

}  // namespace quarvel
