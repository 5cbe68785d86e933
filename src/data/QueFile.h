#pragma once

#include <filesystem>

#include "data/DataFiles.h"

namespace quarvel {

// Fills the que from a text file of addresses, one per line (CR LF, CR or
// LF). A line is taken when its first seven characters, lower-cased, are
// "http://"; it goes into the que and the track table exactly as read. A file
// that cannot be read shows "Error loading Que File." and adds nothing.
void LoadQueFile(DataFiles& data, Prompter& prompter, EventPump& pump,
                 const std::filesystem::path& file);

}  // namespace quarvel
