#pragma once

#include <filesystem>
#include <string_view>

#include "data/DataFiles.h"

namespace quarvel {

// Fills the que from a text file of addresses, one per line (CR LF, CR or
// LF). A line is taken when its first seven characters, lower-cased, are
// "http://"; it goes into the que and the track table exactly as read. A file
// that cannot be read shows "Error loading Que File." and adds nothing.
void LoadQueFile(DataFiles& data, Prompter& prompter, EventPump& pump,
                 const std::filesystem::path& file);

// The same for the file named by `path` (folders separated by "\" or "/",
// relative to `base`) as the user gave it: matched exactly first, and without
// regard to case only when one entry alone fits. A name that fits two or more
// entries shows "Error loading Que File." with their names and adds nothing.
void LoadQueFile(DataFiles& data, Prompter& prompter, EventPump& pump, std::string_view path,
                 const std::filesystem::path& base);

}  // namespace quarvel
